#pragma once

#include <string>
#include <vector>

namespace wickerloom::platform {

// The program's arguments after its path, as UTF-8 where the system keeps them as UTF-16 (which
// argv, in the ANSI code page, would mangle); bytes as given elsewhere.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace wickerloom::platform
