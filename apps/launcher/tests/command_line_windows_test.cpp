/*
 * Feeds whole Windows command lines to the platform splitter and then hands the resulting UTF-8
 * arguments to the option parser. Each case checks both stages, so a wrong split is told apart
 * from a wrong parse.
 */
#include "platform/command_line_windows.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"

namespace wickerloom {
namespace {

TEST(CommandLineWindowsTest, SplitsTheWholeLineAsTheSystemDoes) {
  struct Case {
    const char* name;
    // Wide text, as Windows supplies it; the expected arguments are UTF-8, so U+00E9 becomes the
    // two bytes C3 A9 and U+4E2D the three bytes E4 B8 AD.
    const wchar_t* line;
    std::vector<std::string> arguments;
    std::optional<std::string> update_from;
  };
  const Case kCases[] = {
      // The program path itself starts with the option's prefix: it must still not count.
      {"program path like the option",
       L"--update-from=9.9.9 --update-from=1.0.0 plain",
       {"--update-from=1.0.0", "plain"},
       "1.0.0"},
      {"only the program path",
       L"\"C:\\Program Files\\WickerLoom\\launcher.exe\"",
       {},
       std::nullopt},
      {"quoted path with spaces",
       L"\"C:\\a b\\l.exe\" \"--update-from=2.0.0\"",
       {"--update-from=2.0.0"},
       "2.0.0"},
      {"text the ANSI code page cannot hold",
       L"l.exe caf\u00e9 \u4e2d",
       {"caf\xC3\xA9", "\xE4\xB8\xAD"},
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The line still includes the program path, quoted or not; the splitter has to remove it
    // before the option is looked for.
    const std::vector<std::string> arguments = platform::arguments_of_command_line(c.line);
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(parse_update_from(arguments), c.update_from);
  }
}

}  // namespace
}  // namespace wickerloom
