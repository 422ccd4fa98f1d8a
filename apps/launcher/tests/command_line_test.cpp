/*
 * Runs the update option parser over a table of argument lists that already lack the program path,
 * and compares each answer with the expected optional text. The table fixes an exact,
 * case-sensitive prefix, a value taken from the same argument, and the last match winning.
 */
#include "app/command_line.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;  // without the program path
  // No value means the option was not given, while an empty string means it was given with nothing
  // after the equals sign; the two must stay apart.
  std::optional<std::string> update_from;
};

TEST(CommandLineTest, FindsTheLastUpdateFromOption) {
  // Literals are split after \xff and \0 so that the next digit does not join the escape. The NUL
  // case passes its length, 14 for the prefix plus 3 for the value, because a plain C string would
  // end at the NUL.
  const std::vector<CommandLineCase> cases{
      {"no arguments", {}, std::nullopt},
      {"a version", {"--update-from=1.2.0"}, "1.2.0"},
      {"nothing after the equals sign", {"--update-from="}, ""},
      {"the later one wins", {"--update-from=1.2.0", "--update-from=1.3.0"}, "1.3.0"},
      {"a later empty one wins", {"--update-from=1.2.0", "--update-from="}, ""},
      {"name and value apart", {"--update-from", "1.2.0"}, std::nullopt},
      {"other letter case", {"--Update-From=1.2.0"}, std::nullopt},
      {"upper case", {"--UPDATE-FROM=1.2.0"}, std::nullopt},
      {"single dash", {"-update-from=1.2.0"}, std::nullopt},
      {"leading space", {" --update-from=1.2.0"}, std::nullopt},
      {"space before the equals sign", {"--update-from =1.2.0"}, std::nullopt},
      {"other arguments around it", {"--verbose", "--update-from=2.0.0", "x"}, "2.0.0"},
      {"an unrelated later argument", {"--update-from=2.0.0", "--update"}, "2.0.0"},
      {"the value kept verbatim", {"--update-from= 1.0 =x"}, " 1.0 =x"},
      {"a second equals sign", {"--update-from==1"}, "=1"},
      {"non-ASCII text", {"--update-from=\xc3\xa9t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9"},
      {"a broken value read lossily",
       {"--update-from=1.\xff"
        "0"},
       "1.\xef\xbf\xbd"
       "0"},
      {"a broken unrelated argument", {"\xff\xfe", "--update-from=1.0.0", "\xc3"}, "1.0.0"},
      {"a NUL inside the value",
       {std::string("--update-from=1\0"
                    "2",
                    17)},
       std::string("1\0"
                   "2",
                   3)},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_update_from(c.arguments), c.update_from);
  }
}

}  // namespace
}  // namespace wickerloom
