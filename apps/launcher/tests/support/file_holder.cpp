// Behaves towards a folder as a real-time virus scanner does: every file made, renamed into place
// or written to anywhere below the folder of the first argument is opened for reading at once,
// without FILE_SHARE_DELETE, and kept open for the milliseconds of the second argument, so that
// meanwhile nobody can rename or delete it. Runs until the file of the third argument exists.
// Prints "watching" once it watches, then "held NAME" as it lets go of each file.
//
// Driven by the folder's change notifications, not by looking for new files now and then: a look
// may come only after the writer has renamed the file on, and then the writer never meets the
// holder. A file its writer has open without sharing cannot be opened until the writer closes it,
// so such a file is tried again every millisecond until it opens or is gone; the writer's own
// next steps (flushing, a journal, the next file) give that the time it needs. Each file is held
// for the whole time from its opening, side by side with every other: a release's many files are
// held at once, as a scanner working on several threads holds them.
//
// The Windows end-to-end test runs it beside the launcher on the install folder, whose staging
// folders are below it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string utf8(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void say(std::string_view what, std::wstring_view name = {}) {
  std::string line(what);
  if (!name.empty()) {
    line += ' ';
    line += utf8(name);
  }
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] bool valid() const noexcept {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }

 private:
  HANDLE handle_;
};

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

class Holder {
 public:
  Holder(std::wstring root, milliseconds hold) : root_(std::move(root)), hold_(hold) {}

  // A name below the root that was made, renamed into place (`arrived`) or written to: a file to
  // hold, or a folder that arrived, whose files are all new. Such a folder's files are looked up,
  // as they may have been made before the system watched the folder; a folder's other changes
  // are those of its files, which have changes of their own. A file held already is not held
  // again until it is let go.
  void changed(const std::wstring& name, bool arrived) {
    const DWORD attributes = GetFileAttributesW(joined(root_, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return;  // gone already
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if (!held_names_.contains(name)) {
        pending_.try_emplace(name, Clock::now() + kLongestTry);
      }
      return;
    }
    if (!arrived) {
      return;
    }
    std::deque<std::wstring> folders{name};
    while (!folders.empty()) {
      const std::wstring folder = std::move(folders.front());
      folders.pop_front();
      WIN32_FIND_DATAW found{};
      const HANDLE find = FindFirstFileW(joined(joined(root_, folder), L"*").c_str(), &found);
      if (find == INVALID_HANDLE_VALUE) {
        continue;
      }
      do {
        const std::wstring_view entry(found.cFileName);
        if (entry == L"." || entry == L"..") {
          continue;
        }
        const std::wstring below = joined(folder, found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          folders.push_back(below);
        } else if (!held_names_.contains(below)) {
          pending_.try_emplace(below, Clock::now() + kLongestTry);
        }
      } while (FindNextFileW(find, &found) != 0);
      // Closed at once: an open search is a handle to the folder, which would keep it in place
      // after the launcher removed it.
      FindClose(find);
    }
  }

  // Opens what can be opened now; a file its writer still has to itself is tried again later.
  void open_pending() {
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      Handle file(CreateFileW(joined(root_, it->first).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) {
        held_names_.insert(it->first);
        held_.push_back({std::move(file), now + hold_, it->first});
        it = pending_.erase(it);
      } else if (GetLastError() == ERROR_SHARING_VIOLATION && now < it->second) {
        ++it;
      } else {
        it = pending_.erase(it);  // renamed on, removed, or kept for longer than a scan takes
      }
    }
  }

  // Lets go of every file held for its time; they are held alike, so the oldest go first.
  void let_go() {
    const auto now = Clock::now();
    while (!held_.empty() && held_.front().until <= now) {
      held_names_.erase(held_.front().name);
      say("held", held_.front().name);
      held_.pop_front();
    }
  }

  // How long to wait for the next change before there is something else to do.
  [[nodiscard]] DWORD idle_ms(milliseconds longest) const {
    if (!pending_.empty()) {
      return 1;
    }
    auto wait = longest;
    if (!held_.empty()) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(held_.front().until - Clock::now()));
    }
    return static_cast<DWORD>(std::max(wait, milliseconds(0)).count());
  }

 private:
  // A writer keeps its file this long at most before a scanner gives up on it.
  static constexpr milliseconds kLongestTry{10000};

  struct Held {
    Handle file;
    Clock::time_point until;
    std::wstring name;
  };

  std::wstring root_;
  milliseconds hold_;
  std::map<std::wstring, Clock::time_point> pending_;  // name: when to give up trying
  std::deque<Held> held_;
  std::set<std::wstring> held_names_;
};

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
  // The arguments as the system has them: a folder's name need not be in the code page.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4) {
    std::fputs("usage: file_holder FOLDER HOLD_MS STOP_FILE\n", stderr);
    return 2;
  }
  const std::wstring root = argv[1];
  const std::wstring stop_file = argv[3];
  Holder holder(root, milliseconds(std::wcstoul(argv[2], nullptr, 10)));

  // The folder itself may be removed and made again by others: its handle lets them.
  const Handle folder(CreateFileW(
      root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  const Handle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!folder.valid() || !changed.valid()) {
    std::fprintf(stderr, "cannot watch the folder: error %lu\n", GetLastError());
    return 1;
  }
  alignas(DWORD) static char buffer[64 * 1024];
  OVERLAPPED overlapped{};
  const auto watch = [&] {
    overlapped = {};
    overlapped.hEvent = changed.get();
    ResetEvent(changed.get());
    return ReadDirectoryChangesW(folder.get(), buffer, sizeof buffer, TRUE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                 nullptr, &overlapped, nullptr) != 0;
  };
  if (!watch()) {
    std::fprintf(stderr, "cannot watch the folder: error %lu\n", GetLastError());
    return 1;
  }
  // What is there already counts as new.
  holder.changed(L"", true);
  say("watching");

  // The stop file is looked for at least this often.
  constexpr milliseconds kStopCheck{100};
  while (!exists(stop_file)) {
    if (WaitForSingleObject(changed.get(), holder.idle_ms(kStopCheck)) == WAIT_OBJECT_0) {
      DWORD returned = 0;
      if (GetOverlappedResult(folder.get(), &overlapped, &returned, FALSE) == 0) {
        std::fprintf(stderr, "the watch ended: error %lu\n", GetLastError());
        return 1;
      }
      if (returned == 0) {
        holder.changed(L"", true);  // more changes than the buffer holds: everything counts as new
      }
      for (DWORD offset = 0; returned != 0;) {
        const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
        const bool arrived =
            change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_RENAMED_NEW_NAME;
        if (arrived || change->Action == FILE_ACTION_MODIFIED) {
          holder.changed(std::wstring(change->FileName, change->FileNameLength / sizeof(wchar_t)),
                         arrived);
        }
        if (change->NextEntryOffset == 0) {
          break;
        }
        offset += change->NextEntryOffset;
      }
      if (!watch()) {
        std::fprintf(stderr, "cannot watch the folder: error %lu\n", GetLastError());
        return 1;
      }
    }
    holder.open_pending();
    holder.let_go();
  }
  return 0;
}
