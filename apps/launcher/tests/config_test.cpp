/*
 * Pins down how the launcher settings are written to and read from a JSON file, and how a clock
 * time becomes the number stored there. The tests save to or write files in a temporary folder,
 * load them again and compare whole configurations, so a field that is lost or changed shows up.
 * Reading yields a configuration even for absent or broken input, namely the defaults, whereas
 * saving returns a result that carries the system's error text. The cases also cover replacing an
 * existing file and creating the folders above it.
 */
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/launcher_config.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Nothing accepted, no time and no shortcut. The loading tests expect exactly this value whenever
// a file cannot be used.
constexpr LauncherConfig kDefaults{};

// The text is compared byte for byte, so key order, two-space indentation, the null for a missing
// time and the absent final newline are all fixed. The largest time, 18446744073709551615, would
// lose digits if it passed through a double.
TEST(LauncherConfigFile, WritesExactlyTheseBytes) {
  struct Case {
    std::string_view name;
    LauncherConfig config;
    std::string_view text;
  };
  const Case kCases[] = {
      {"defaults", kDefaults,
       "{\n  \"eula_accepted\": false,\n  \"eula_accepted_at\": null,\n  \"shortcut_created\": "
       "false\n}"},
      {"accepted",
       {true, 1765792800, false},
       "{\n  \"eula_accepted\": true,\n  \"eula_accepted_at\": 1765792800,\n  "
       "\"shortcut_created\": false\n}"},
      {"accepted before the epoch, shortcut made",
       {true, 0, true},
       "{\n  \"eula_accepted\": true,\n  \"eula_accepted_at\": 0,\n  \"shortcut_created\": "
       "true\n}"},
      {"largest time",
       {true, std::numeric_limits<std::uint64_t>::max(), false},
       "{\n  \"eula_accepted\": true,\n  \"eula_accepted_at\": 18446744073709551615,\n  "
       "\"shortcut_created\": false\n}"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so from the second case on the save replaces an existing file, and
    // leftovers of a longer earlier text would break the comparison.
    const auto file = dir / "launcher_config.json";
    ASSERT_TRUE(c.config.save_to(file).has_value());
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(LauncherConfig::load_from(file), c.config);
  }
}

// One known key with a wrong type or range discards the whole file: with a time of -5 even the
// valid acceptance is dropped. Unknown keys are ignored whatever valid JSON they hold, but a
// repeated key or broken syntax gives the defaults. The time 18446744073709551616 is one more than
// 64 bits can hold.
TEST(LauncherConfigFile, ReadsLenientlyAndAllOrNothing) {
  struct Case {
    std::string_view name;
    std::string_view text;
    LauncherConfig expected;
  };
  const Case kCases[] = {
      {"empty file", "", kDefaults},
      {"only whitespace", " \n\t\r\n", kDefaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"eula_accepted\": true}", kDefaults},
      {"empty object", "{}", kDefaults},
      {"only the acceptance", R"({"eula_accepted": true})", {true, std::nullopt, false}},
      {"all three, other order, trailing newline",
       "{\"shortcut_created\":true,\"eula_accepted_at\":42,\"eula_accepted\":true}\n",
       {true, 42, true}},
      {"time null keeps the other keys",
       R"({"eula_accepted": true, "eula_accepted_at": null, "shortcut_created": true})",
       {true, std::nullopt, true}},
      {"negative time", R"({"eula_accepted": true, "eula_accepted_at": -5})", kDefaults},
      {"fractional time", R"({"eula_accepted": true, "eula_accepted_at": 1.5})", kDefaults},
      {"time as a string of digits", R"({"eula_accepted": true, "eula_accepted_at": "17"})",
       kDefaults},
      {"time above 64 bits", R"({"eula_accepted": true, "eula_accepted_at": 18446744073709551616})",
       kDefaults},
      {"acceptance as a number", R"({"eula_accepted": 1})", kDefaults},
      {"acceptance null", R"({"eula_accepted": null})", kDefaults},
      {"key written twice with the same value", R"({"eula_accepted": true, "eula_accepted": true})",
       kDefaults},
      {"extra key holding an object",
       R"({"theme": {"dark": [1, 2]}, "eula_accepted": true})",
       {true, std::nullopt, false}},
      {"extra key holding a number beyond a double",
       R"({"eula_accepted": true, "zoom": 1e999, "shortcut_created": true})",
       {true, std::nullopt, true}},
      {"time beyond a double", R"({"eula_accepted": true, "eula_accepted_at": 1e999})", kDefaults},
      {"second value after the object", R"({"eula_accepted": true} {})", kDefaults},
      {"text after the object", "{\"eula_accepted\": true}\nx", kDefaults},
      {"trailing comma", R"({"eula_accepted": true,})", kDefaults},
      {"comment", "{\"eula_accepted\": true /* yes */}", kDefaults},
      {"not an object", "[true]", kDefaults},
      {"invalid UTF-8", "{\"eula_accepted\": true, \"n\xFF\": 1}", kDefaults},
      {"cut short", "{\n  \"eula_accepted\": true,\n  \"eula_acc", kDefaults},
  };
  TempDir dir;
  const auto file = dir / "launcher_config.json";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    EXPECT_EQ(LauncherConfig::load_from(file), c.expected);
  }
}

TEST(LauncherConfigFile, MissingOrUnreadableFileGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(LauncherConfig::load_from(dir / "absent.json"), kDefaults);
  EXPECT_EQ(LauncherConfig::load_from(dir / "no-folder" / "launcher_config.json"), kDefaults);
  // A folder under the file's name exists but cannot be read as a file, which must end in the
  // defaults just like a missing file.
  std::filesystem::create_directory(dir / "launcher_config.json");
  EXPECT_EQ(LauncherConfig::load_from(dir / "launcher_config.json"), kDefaults);
}

// Two levels, a and WickerLoom, are missing below the temporary folder, so creating only the
// direct parent would not be enough.
TEST(LauncherConfigFile, SaveCreatesMissingFolders) {
  TempDir dir;
  const auto file = dir / "a" / "WickerLoom" / "launcher_config.json";
  const LauncherConfig accepted{true, 7, false};
  ASSERT_TRUE(accepted.save_to(file).has_value());
  EXPECT_EQ(LauncherConfig::load_from(file), accepted);
}

// "<text> (os error N)", matched by hand: GoogleTest's regular expressions differ between
// systems (Windows builds have only its simple ones, without brackets).
bool is_system_text(const std::string& message) {
  // The last occurrence is taken, so the text before it may itself contain the same words.
  const std::size_t open = message.rfind(" (os error ");
  // A match at position 0 would mean there is no text in front of the error number, so that is
  // refused too.
  if (open == std::string::npos || open == 0 || !message.ends_with(')')) {
    return false;
  }
  // The marker is 11 characters long and the closing bracket is one more. For "x (os error 2)" the
  // size is 14 and open is 1, so one character from position 12 is taken: "2". With nothing
  // between marker and bracket the length is 0, and the next line refuses it.
  const std::string digits = message.substr(open + 11, message.size() - open - 12);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

TEST(LauncherConfigFile, SaveFailuresCarryTheSystemText) {
  TempDir dir;
  // A folder where the file belongs.
  std::filesystem::create_directory(dir / "launcher_config.json");
  // The target name is taken by a folder, so the new file cannot take its place.
  const auto into_folder = kDefaults.save_to(dir / "launcher_config.json");
  ASSERT_FALSE(into_folder.has_value());
  EXPECT_PRED1(is_system_text, into_folder.error().message());
  // A file where a folder belongs.
  write_file(dir / "blocker", "x");
  // Here creating the parent folders already fails, because blocker is a plain file. The final
  // count of 2 is that file and the folder made above; a temporary file left by either save would
  // raise it.
  const auto under_file =
      kDefaults.save_to(dir / "blocker" / "WickerLoom" / "launcher_config.json");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_PRED1(is_system_text, under_file.error().message());
  // Nothing half-made is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(LauncherConfigFile, SaveReplacesTheFileInsteadOfRewritingItInPlace) {
  // A save that dies halfway must not leave a truncated file that silently drops the acceptance,
  // so the new text goes to a new file that takes the old one's name. A second name for the old
  // file shows it was never touched.
  TempDir dir;
  const auto file = dir / "launcher_config.json";
  const LauncherConfig accepted{true, 1000, false};
  ASSERT_TRUE(accepted.save_to(file).has_value());
  // Both names now refer to the same file contents. Writing in place would change what old-copy
  // reads as well, and its shortcut flag would turn true.
  std::filesystem::create_hard_link(file, dir / "old-copy");
  const LauncherConfig after_shortcut{true, 1000, true};
  ASSERT_TRUE(after_shortcut.save_to(file).has_value());
  EXPECT_EQ(LauncherConfig::load_from(file), after_shortcut);
  EXPECT_EQ(LauncherConfig::load_from(dir / "old-copy"), accepted);
}

TEST(UnixSeconds, DropsTheFractionAndClampsBeforeTheEpoch) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point epoch{};
  // The 999 milliseconds are cut off; rounding would give 1765792801.
  EXPECT_EQ(unix_seconds(epoch + seconds(1765792800) + milliseconds(999)), 1765792800U);
  EXPECT_EQ(unix_seconds(epoch), 0U);
  // Times before the epoch must become 0, since a negative count turned into an unsigned number
  // would wrap to an enormous time.
  EXPECT_EQ(unix_seconds(epoch - milliseconds(1)), 0U);
  EXPECT_EQ(unix_seconds(epoch - seconds(86400 * 365)), 0U);
}

}  // namespace
}  // namespace wickerloom
