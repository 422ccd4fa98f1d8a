/*
 * Checks that the POSIX splitter drops argv[0] and keeps the remaining entries in order, and that
 * the option parser, fed with that result, finds only real options.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "platform/command_line.hpp"

namespace wickerloom {
namespace {

TEST(CommandLineTest, ArgumentsLeaveOutTheProgramPath) {
  // The program path itself starts with the option's prefix: it must still not count.
  std::string program = "--update-from=9.9.9";
  std::string first = "--update-from=1.0.0";
  std::string second = "plain";
  // The strings own the writable characters argv points to, so they must outlive the call. The
  // closing null mirrors argv[argc] and is not part of the count of 3.
  std::vector<char*> argv{program.data(), first.data(), second.data(), nullptr};

  const std::vector<std::string> arguments = platform::command_line_arguments(3, argv.data());

  EXPECT_EQ(arguments, (std::vector<std::string>{"--update-from=1.0.0", "plain"}));
  EXPECT_EQ(parse_update_from(arguments), "1.0.0");
}

// With a count of 1 nothing is left after the path; a path that slipped through would show up here
// as 9.9.9.
TEST(CommandLineTest, OnlyTheProgramPathMeansNoOption) {
  std::string program = "--update-from=9.9.9";
  std::vector<char*> argv{program.data(), nullptr};

  const std::vector<std::string> arguments = platform::command_line_arguments(1, argv.data());

  EXPECT_TRUE(arguments.empty());
  EXPECT_EQ(parse_update_from(arguments), std::nullopt);
}

}  // namespace
}  // namespace wickerloom
