// Behaves towards a folder as a real-time virus scanner does: watches the folder given as the
// first argument and everything below it, and opens each file that appears there (made or renamed
// into place) for reading without FILE_SHARE_DELETE, keeping it open for the milliseconds of the
// second argument, so that nobody can rename or delete it meanwhile. A file still being written
// (opened without sharing) is opened as soon as its writer lets it be, as a scanner waits for the
// writer to close it. A third argument, a folder relative to the first, limits it to the files
// under that folder, and a fourth leaves the files under another such folder alone. Prints
// "watching" once it watches and "held PATH" for each file it held, and runs until it is ended. The
// Windows end-to-end test runs it beside the launcher.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace {

std::string utf8(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::mutex output;

void say(const std::string& line) {
  const std::lock_guard lock(output);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Opens `path` as soon as its writer allows, for at most five seconds, and holds it.
void hold(const std::wstring& path, const std::wstring& shown, DWORD hold_ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Sleep(hold_ms);
      CloseHandle(file);
      say("held " + utf8(shown));
      return;
    }
    const DWORD error = GetLastError();
    // Gone already (renamed on or removed), or a folder: nothing for a scanner to read.
    if (error != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() > give_up) {
      return;
    }
    Sleep(5);
  }
}

bool under(std::wstring_view name, const std::wstring& folder) {
  return name.size() > folder.size() && name.starts_with(folder) && name[folder.size()] == L'\\';
}

struct Watch {
  std::wstring root;
  DWORD hold_ms = 0;
  std::wstring only_under;
  std::wstring not_under;

  [[nodiscard]] bool wanted_folder(const std::wstring& relative) const {
    return (only_under.empty() || relative == only_under || under(relative, only_under)) &&
           (not_under.empty() || (relative != not_under && !under(relative, not_under)));
  }
  [[nodiscard]] bool wanted_file(const std::wstring& relative) const {
    return (only_under.empty() || under(relative, only_under)) &&
           (not_under.empty() || !under(relative, not_under));
  }
};

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

void watch_folder(const Watch& watch, const std::wstring& relative);

// A new entry `relative` below the root: a file to hold, or a folder to watch in turn.
void take(const Watch& watch, const std::wstring& relative) {
  const std::wstring path = joined(watch.root, relative);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (watch.wanted_folder(relative)) {
      std::thread(watch_folder, std::cref(watch), relative).detach();
    }
  } else if (watch.wanted_file(relative)) {
    std::thread(hold, path, relative, watch.hold_ms).detach();
  }
}

// Watches one folder: Wine reports no changes below a folder's own entries, so each folder has a
// watch of its own, started as the folder appears.
void watch_folder(const Watch& watch, const std::wstring& relative) {
  const std::wstring path = joined(watch.root, relative);
  const HANDLE watched = CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  const HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watched == INVALID_HANDLE_VALUE || changed == nullptr) {
    return;  // gone already
  }
  alignas(DWORD) char buffer[16 * 1024];
  bool armed_before = false;
  while (true) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = changed;
    ResetEvent(changed);
    if (ReadDirectoryChangesW(watched, buffer, sizeof buffer, FALSE,
                              FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr,
                              &overlapped, nullptr) == 0) {
      break;
    }
    // What was made before the watch was armed is taken as found.
    if (!armed_before) {
      armed_before = true;
      WIN32_FIND_DATAW found{};
      const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          const std::wstring_view name(found.cFileName);
          if (name != L"." && name != L"..") {
            take(watch, joined(relative, found.cFileName));
          }
        } while (FindNextFileW(find, &found) != 0);
        FindClose(find);
      }
      if (relative.empty()) {
        say("watching");
      }
    }
    DWORD returned = 0;
    if (GetOverlappedResult(watched, &overlapped, &returned, TRUE) == 0) {
      break;  // the folder went
    }
    for (DWORD offset = 0; returned != 0;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
      const std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
      if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_RENAMED_NEW_NAME) {
        take(watch, joined(relative, name));
      }
      if (change->NextEntryOffset == 0) {
        break;
      }
      offset += change->NextEntryOffset;
    }
  }
  CloseHandle(changed);
  CloseHandle(watched);
}

}  // namespace

int main() {
  // The arguments as the system has them: a folder's name need not be in the code page.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) {
    std::fputs("usage: file_scanner FOLDER HOLD_MS [ONLY_UNDER [NOT_UNDER]]\n", stderr);
    return 2;
  }
  static const Watch watch{argv[1], static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)),
                           argc > 3 ? argv[3] : L"", argc > 4 ? argv[4] : L""};
  if (GetFileAttributesW(watch.root.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "no folder to watch: error %lu\n", GetLastError());
    return 1;
  }
  watch_folder(watch, L"");
  return 1;
}
