// The Windows reporting program (see reporting_program.hpp). Its own path is the one the platform
// layer finds for it, so a copy in a folder with spaces and characters beyond ASCII tests that
// lookup too.
//
// With WICKERLOOM_TEST_EXIT_STATUS set it reports nothing, and instead puts a line into the report
// file through a fully buffered C stream that it never flushes and leaves through exit_process
// with that status: ExitProcess alone would drop the line, so only exit_process's own flushing
// gets it to the file.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

// clang-format off
// windows.h first: shellapi.h relies on what it declares.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using wickerloom::platform::LocalFreeDeleter;

std::wstring variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::wstring current_folder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder(size, L'\0');
  folder.resize(GetCurrentDirectoryW(size, folder.data()));
  return folder;
}

int exit_through_exit_process(const fs::path& file, const std::wstring& status) {
  std::FILE* out = _wfopen(file.c_str(), L"w");
  if (out == nullptr) {
    return 100;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  std::fputs("written before exit", out);
  wickerloom::platform::exit_process(std::stoi(status));
}

}  // namespace

int main() {
  const fs::path report = variable(L"WICKERLOOM_TEST_REPORT");
  if (report.empty()) {
    return 2;
  }
  if (const std::wstring status = variable(L"WICKERLOOM_TEST_EXIT_STATUS"); !status.empty()) {
    return exit_through_exit_process(report, status);
  }

  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (arguments == nullptr) {
    return 3;
  }
  const wickerloom::Result<fs::path> own_path = wickerloom::platform::current_executable_path();
  std::wstring text = current_folder() + L"\n";
  text += std::to_wstring(count - 1) + L"\n";
  text += (own_path ? own_path->native() : L"(no path)") + L"\n";
  text += variable(L"WICKERLOOM_TEST_MARK") + L"\n";
  for (int i = 1; i < count; ++i) {
    text += arguments.get()[i];
    text += L"\n";
  }
  const std::string utf8 = wickerloom::platform::utf8_from_wide(text);

  fs::path partial = report;
  partial += L".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    if (!out.good()) {
      return 4;
    }
  }
  std::error_code error;
  fs::rename(partial, report, error);
  return error ? 5 : 0;
}
