#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include "platform/process.hpp"
#include "platform/web_address.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;

// ShellExecuteW reports failure as a small number that is only sometimes a Win32 error code;
// these are the ones that mean something else.
DWORD shell_execute_error(INT_PTR code) {
  switch (code) {
    case 0:
      return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<DWORD>(code);
  }
}

}  // namespace

Result<void> start_process(const fs::path& executable, const fs::path& working_dir) {
  // CreateProcessW wants a full path for the working folder, and a relative program name is
  // resolved against our own current folder; making both absolute says so plainly.
  std::error_code path_error;
  const fs::path program = fs::absolute(executable, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }
  const fs::path folder = fs::absolute(working_dir, path_error);
  if (path_error) {
    return fail(os_error_text(path_error));
  }

  // The command line holds the program alone. Its first word follows simpler rules than the
  // arguments after it: everything up to the next quote, backslashes included. A file name can
  // never contain a quote, so quoting it whole is exact, spaces and all.
  std::wstring command_line = L"\"" + program.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // Naming the program separately as well keeps CreateProcessW from guessing where an unquoted
  // path with spaces ends.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &startup, &started) == 0) {
    return fail(last_error_text());
  }
  // We do not wait for it; its handles are only closed, which leaves it running.
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  return {};
}

Result<void> open_url(std::string_view url) {
  if (!is_web_address(url)) {
    return fail("Not a web address: " + std::string(url.substr(0, url.find('\0'))));
  }
  const Result<std::wstring> wide = wide_from_utf8(url);
  if (!wide) {
    return std::unexpected(wide.error());
  }
  // Some protocol handlers are shell extensions that need COM on the calling thread.
  const ComScope com;
  SetLastError(ERROR_SUCCESS);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Not a real instance handle: a number, where anything above 32 means success.
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) {
    const DWORD error = GetLastError();
    return fail(windows_error_text(error != ERROR_SUCCESS ? error : shell_execute_error(code)));
  }
  return {};
}

void sleep_for(std::chrono::milliseconds duration) noexcept {
  // Sleep takes a DWORD of milliseconds, and INFINITE (all bits set) means forever.
  const auto count = std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, INFINITE - 1);
  Sleep(static_cast<DWORD>(count));
}

void exit_process(int status) noexcept {
  // ExitProcess does not flush the C runtime's buffers; do it first so nothing written to the
  // standard streams is lost.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

std::uint64_t current_process_id() noexcept {
  return GetCurrentProcessId();
}

bool process_is_running(std::uint64_t id) noexcept {
  if (id == 0 || id > 0xFFFFFFFFU) {
    return false;
  }
  const UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  if (!process.valid()) {
    // A process that exists but may not be inspected still counts: its files are left alone.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD status = 0;
  return GetExitCodeProcess(process.get(), &status) != 0 && status == STILL_ACTIVE;
}

namespace {

// The path as the system spells it in full, for comparing two names of one file.
std::wstring full_path_name(const fs::path& file) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(file.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return {};
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

bool same_file_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool program_is_running(const fs::path& program) noexcept {
  const std::wstring wanted = full_path_name(program);
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (wanted.empty() || !snapshot.valid()) {
    return false;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more != 0;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      continue;
    }
    const UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process.valid()) {
      continue;  // another user's or the system's: none of them runs from a per-user folder
    }
    std::wstring image(32768, L'\0');
    auto length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process.get(), 0, image.data(), &length) != 0 &&
        same_file_name(std::wstring_view(image.data(), length), wanted)) {
      return true;
    }
  }
  return false;
}

Result<void> remove_folder_after_exit(const fs::path& folder) {
  std::wstring system(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  if (length == 0 || length >= system.size()) {
    return fail(last_error_text());
  }
  system.resize(length);
  const std::wstring cmd = system + L"\\cmd.exe";
  // The folder reaches the command through a variable: expanded once, inside quotes, no
  // character of a path can end the command or start another. Started in the system folder, the
  // command finds the system's own ping, which waits a second between its two echoes.
  if (SetEnvironmentVariableW(L"WICKERLOOM_REMOVE_FOLDER", full_path_name(folder).c_str()) == 0) {
    return fail(last_error_text());
  }
  std::wstring command_line =
      L"\"" + cmd +
      L"\" /d /q /s /c \"for /l %i in (1,1,60) do @(ping -n 2 127.0.0.1 >nul & "
      L"rmdir /s /q \"%WICKERLOOM_REMOVE_FOLDER%\" 2>nul & "
      L"if not exist \"%WICKERLOOM_REMOVE_FOLDER%\" exit)\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (CreateProcessW(cmd.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, system.c_str(), &startup, &started) == 0) {
    return fail(last_error_text());
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  return {};
}

}  // namespace wickerloom::platform
