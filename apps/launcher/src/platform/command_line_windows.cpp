#include <string>
#include <vector>

// clang-format off
// shellapi.h needs the types windows.h declares.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/platform.hpp"

namespace wickerloom::platform {

namespace {

// Unpaired surrogates become U+FFFD: the system converts lossily unless asked to fail.
std::string to_utf8(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) {
    return {};
  }
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
  text.pop_back();  // the terminator the count included
  return text;
}

}  // namespace

// argv of a GUI program holds the arguments in the ANSI code page, which loses whatever it cannot
// spell; the UTF-16 command line has them all.
std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return arguments;
  }
  for (int index = 1; index < count; ++index) {
    arguments.push_back(to_utf8(wide[index]));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace wickerloom::platform
