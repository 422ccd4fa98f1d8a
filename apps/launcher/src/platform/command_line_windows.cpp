#include <memory>
#include <string>
#include <vector>

// clang-format off
// shellapi.h needs the types windows.h declares.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/command_line.hpp"
#include "platform/command_line_windows.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {

// argv of a GUI program holds the arguments in the ANSI code page, which loses whatever it cannot
// spell; the UTF-16 command line has them all.
std::vector<std::string> command_line_arguments(int, char**) {
  return arguments_of_command_line(GetCommandLineW());
}

std::vector<std::string> arguments_of_command_line(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(CommandLineToArgvW(command_line, &count));
  if (wide == nullptr) {
    return arguments;
  }
  for (int index = 1; index < count; ++index) {
    arguments.push_back(utf8_from_wide(wide.get()[index]));
  }
  return arguments;
}

}  // namespace wickerloom::platform
