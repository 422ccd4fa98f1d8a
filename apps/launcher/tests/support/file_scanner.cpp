// Behaves towards a folder as a real-time virus scanner does: looks out for new files in the
// folder given as the first argument and everything below it, and opens each file that appears
// there (made or renamed into place) for reading without FILE_SHARE_DELETE, keeping it open for the
// milliseconds of the second argument, so that nobody can rename or delete it meanwhile. A file
// still being written (opened without sharing) is opened as soon as its writer lets it be, as a
// scanner waits for the writer to close it. A third argument, a folder relative to the first,
// limits it to the files under that folder, and a fourth leaves the files under another such folder
// alone. Prints "watching" once it watches and "held PATH" for each file it held, and runs until it
// is ended. The Windows end-to-end test runs it beside the launcher.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// Every file below `relative`, each with its creation time: a file renamed into place under an
// old name is new all the same.
void list_files(const Watch& watch, const std::wstring& relative, std::set<std::wstring>& files) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((joined(joined(watch.root, relative), L"*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    return;
  }
  std::vector<std::wstring> folders;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") {
      continue;
    }
    const std::wstring entry = joined(relative, found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (watch.wanted_folder(entry)) {
        folders.push_back(entry);
      }
    } else if (watch.wanted_file(entry)) {
      files.insert(entry + L"|" + std::to_wstring(found.ftCreationTime.dwLowDateTime) + L"-" +
                   std::to_wstring(found.ftCreationTime.dwHighDateTime));
    }
  } while (FindNextFileW(find, &found) != 0);
  // Closed at once: an open search keeps a removed folder in place.
  FindClose(find);
  for (const std::wstring& folder : folders) {
    list_files(watch, folder, files);
  }
}

// Looks for new files every few milliseconds. Watching for changes instead would keep a handle
// to each folder open, and Wine keeps a removed folder in place while anyone has it open, which no
// real scanner does to the launcher's staging folders.
void scan(const Watch& watch) {
  std::set<std::wstring> seen;
  list_files(watch, L"", seen);
  say("watching");
  while (true) {
    Sleep(5);
    std::set<std::wstring> now;
    list_files(watch, L"", now);
    for (const std::wstring& file : now) {
      if (!seen.contains(file)) {
        const std::wstring relative = file.substr(0, file.rfind(L'|'));
        std::thread(hold, joined(watch.root, relative), relative, watch.hold_ms).detach();
      }
    }
    seen = std::move(now);
  }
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
  scan(watch);
}
