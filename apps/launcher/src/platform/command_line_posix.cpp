#include <string>
#include <vector>

#include "platform/command_line.hpp"

namespace wickerloom::platform {

// POSIX hands the arguments over as bytes already; nothing to convert.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    arguments.emplace_back(argv[index]);
  }
  return arguments;
}

}  // namespace wickerloom::platform
