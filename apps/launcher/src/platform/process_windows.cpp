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

}  // namespace wickerloom::platform
