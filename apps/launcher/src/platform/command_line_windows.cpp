#include <memory>
#include <string>
#include <vector>

// clang-format off
// shellapi.h needs the types windows.h declares.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/command_line.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {

// argv of a GUI program holds the arguments in the ANSI code page, which loses whatever it cannot
// spell; the UTF-16 command line has them all.
std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (wide == nullptr) {
    return arguments;
  }
  for (int index = 1; index < count; ++index) {
    arguments.push_back(utf8_from_wide(wide.get()[index]));
  }
  return arguments;
}

}  // namespace wickerloom::platform
