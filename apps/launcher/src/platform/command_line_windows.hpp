#pragma once

#include <string>
#include <vector>

namespace wickerloom::platform {

// The arguments after the program path of a whole Windows command line, split by the system's own
// rules (quotes, backslashes) and turned into UTF-8: what command_line_arguments does with the
// process's own command line, for any line.
std::vector<std::string> arguments_of_command_line(const wchar_t* command_line);

}  // namespace wickerloom::platform
