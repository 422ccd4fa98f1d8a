/*
 * Generates the program as a shell script when a test asks for it and marks it executable.
 */
#include "support/reporting_program.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom::test {

std::filesystem::path install_reporting_program(const std::filesystem::path& folder,
                                                const std::filesystem::path& stem) {
  std::filesystem::path name = stem;
  name += ".sh";
  const std::filesystem::path program = folder / name;
  // printf repeats its format for each operand, so arguments get a line each, even with spaces in
  // them.
  write_file(program,
             "#!/bin/sh\n"
             "out=\"$WICKERLOOM_TEST_REPORT\"\n"
             "printf '%s\\n' \"$(pwd -P)\" \"$#\" \"$0\" \"$WICKERLOOM_TEST_MARK\" \"$@\" "
             "> \"$out.partial\"\n"
             "mv \"$out.partial\" \"$out\"\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  return program;
}

}  // namespace wickerloom::test
