#include "install/library_swap.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/temporary_names.hpp"
#include "platform/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace temporary_names = platform::temporary_names;

// A process id no system hands out, standing for a launcher that was killed.
constexpr std::uint64_t kGoneProcess = 2147483646;
// The same in the names of launchers before the short ones.
constexpr std::string_view kGoneTag = "2147483646-0";
const std::string kGoneShortTag = temporary_names::tag(kGoneProcess);

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class LibrarySwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.dll", "old a");
    write_file(dir_ / "b.dll", "old b");
    write_file(dir_ / "client.exe", "client");
  }

  TempDir dir_;
};

TEST_F(LibrarySwapTest, PutsTheNewSetInPlaceAndLeavesNothingBehind) {
  auto staging = library_swap::make_staging(dir_.path());
  ASSERT_TRUE(staging.has_value()) << staging.error().chain();
  write_file(*staging / "a.dll", "new a");
  write_file(*staging / "c.dll", "new c");
  const auto swapped = library_swap::swap_in(*staging, dir_.path(), {"ffmpeg_version.txt", "7.2"});
  ASSERT_TRUE(swapped.has_value()) << swapped.error().chain();
  EXPECT_EQ(read_file(dir_ / "a.dll"), "new a");
  EXPECT_EQ(read_file(dir_ / "c.dll"), "new c");
  EXPECT_EQ(read_file(dir_ / "b.dll"), "old b") << "a file the new set lacks is not touched";
  EXPECT_EQ(read_file(dir_ / "ffmpeg_version.txt"), "7.2");
  EXPECT_EQ(listing(dir_.path()), (std::vector<std::string>{"a.dll", "b.dll", "c.dll", "client.exe",
                                                            "ffmpeg_version.txt"}));
}

TEST_F(LibrarySwapTest, AFailureHalfWayPutsTheOldSetBack) {
  auto staging = library_swap::make_staging(dir_.path());
  ASSERT_TRUE(staging.has_value());
  write_file(*staging / "a.dll", "new a");
  write_file(*staging / "b.dll", "new b");
  write_file(*staging / "c.dll", "new c");
  // Whichever order the files come in, b.dll cannot be set aside: a folder holds its aside name.
  const std::string tag = staging->filename().string().substr(1);
  fs::create_directories(dir_ / temporary_names::stand_in("b.dll", tag));
  write_file(dir_ / temporary_names::stand_in("b.dll", tag) / "in-the-way", "x");
  const auto swapped = library_swap::swap_in(*staging, dir_.path(), {"ffmpeg_version.txt", "7.2"});
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message(), "Failed to replace b.dll");
  EXPECT_EQ(read_file(dir_ / "a.dll"), "old a");
  EXPECT_EQ(read_file(dir_ / "b.dll"), "old b");
  EXPECT_FALSE(fs::exists(dir_ / "c.dll")) << "the old set had no c.dll";
}

TEST_F(LibrarySwapTest, AMarkerThatCannotBeWrittenPutsTheOldSetBack) {
  auto staging = library_swap::make_staging(dir_.path());
  ASSERT_TRUE(staging.has_value());
  write_file(*staging / "a.dll", "new a");
  write_file(*staging / "c.dll", "new c");
  fs::create_directories(dir_ / "ffmpeg_version.txt" / "a folder in the way");
  const auto swapped = library_swap::swap_in(*staging, dir_.path(), {"ffmpeg_version.txt", "7.2"});
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(read_file(dir_ / "a.dll"), "old a");
  EXPECT_FALSE(fs::exists(dir_ / "c.dll"));
}

TEST_F(LibrarySwapTest, ALaterStartUndoesAnUnfinishedSwapOfAKilledLauncher) {
  struct Case {
    std::string name;
    std::string journal_marker;
    std::string recorded_version;  // in ffmpeg_version.txt; client_version.txt holds 1.0
    std::string a;
    std::string b;
    bool c_present;
  };
  const Case kCases[] = {
      {"killed before the marker was written", "ffmpeg_version.txt", "7.1", "old a", "old b",
       false},
      {"killed after the marker was written", "ffmpeg_version.txt", "7.2", "new a", "old b", true},
      {"another set's marker holds the version", "client_version.txt", "7.2", "old a", "old b",
       false},
      {"the journal names a marker outside the folder", "../ffmpeg_version.txt", "7.2", "new a",
       "old b", true},
  };
  // What this launcher leaves, and what one before the short names left: a start after an
  // upgrade finds the older kind.
  struct Names {
    std::string kind;
    std::string staging;
    std::string journal;
    std::string a_aside;
  };
  const Names kNames[] = {
      {"short names", temporary_names::staging_folder(kGoneShortTag), "~",
       temporary_names::stand_in("a.dll", kGoneShortTag)},
      {"an older launcher's names", ".staging-" + std::string(kGoneTag), "swap-journal.txt",
       "a.dll.old-" + std::string(kGoneTag)},
  };
  for (const Names& names : kNames) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(names.kind + ", " + c.name);
      TempDir dir;
      // a.dll and c.dll were moved in (a's old file is aside), b.dll was still waiting.
      const fs::path staging = dir / names.staging;
      fs::create_directories(staging);
      write_file(staging / names.journal, "7.2\n" + c.journal_marker + "\na.dll\nb.dll\nc.dll\n");
      write_file(dir / "ffmpeg_version.txt", c.recorded_version);
      write_file(dir / "client_version.txt", "1.0");
      write_file(staging / "b.dll", "new b");
      write_file(dir / names.a_aside, "old a");
      write_file(dir / "a.dll", "new a");
      write_file(dir / "b.dll", "old b");
      write_file(dir / "c.dll", "new c");
      library_swap::clean_up(dir.path());
      EXPECT_EQ(read_file(dir / "a.dll"), c.a);
      EXPECT_EQ(read_file(dir / "b.dll"), c.b);
      EXPECT_EQ(fs::exists(dir / "c.dll"), c.c_present);
      EXPECT_FALSE(fs::exists(staging));
      EXPECT_FALSE(fs::exists(dir / names.a_aside));
    }
  }
}

TEST_F(LibrarySwapTest, CleaningUpRemovesOnlyWhatGoneLaunchersLeft) {
  const std::string mine = std::to_string(platform::current_process_id()) + "-3-99";
  const std::string my_tag = temporary_names::own_tag();
  // Left by gone launchers, of both kinds of names.
  write_file(dir_ / ("client.exe.tmp-" + std::string(kGoneTag) + "-123"), "half a client");
  write_file(dir_ / ("avutil.dll.old-" + std::string(kGoneTag)), "loaded once");
  write_file(dir_ / temporary_names::stand_in("client.exe", kGoneShortTag), "half a client");
  write_file(dir_ / temporary_names::stand_in("avutil.dll", temporary_names::tag(kGoneProcess, 3)),
             "loaded once");
  fs::create_directories(dir_ / temporary_names::staging_folder(kGoneShortTag));
  write_file(dir_ / temporary_names::staging_folder(kGoneShortTag) / "a.dll", "never swapped");
  // Being written now by this launcher.
  write_file(dir_ / ("client.exe.tmp-" + mine), "being written now");
  write_file(dir_ / temporary_names::stand_in("client.exe", my_tag), "being written now");
  fs::create_directories(dir_ / temporary_names::staging_folder(my_tag));
  write_file(dir_ / temporary_names::staging_folder(my_tag) / "a.dll", "being staged now");
  // The user's, whatever they look like.
  write_file(dir_ / "notes.tmp-mine", "the user's");
  write_file(dir_ / ".staging-not-a-launcher", "the user's");
  write_file(dir_ / "progra~1.dll", "the user's");
  write_file(dir_ / "notes~0", "the user's");
  write_file(dir_ / temporary_names::staging_folder(temporary_names::tag(kGoneProcess, 1)),
             "a file, where the launcher makes folders");
  library_swap::clean_up(dir_.path());
  std::vector<std::string> expected{
      ".staging-not-a-launcher",
      "a.dll",
      "b.dll",
      "client.exe",
      "client.exe.tmp-" + mine,
      temporary_names::stand_in("client.exe", my_tag),
      "notes.tmp-mine",
      "notes~0",
      "progra~1.dll",
      temporary_names::staging_folder(my_tag),
      temporary_names::staging_folder(temporary_names::tag(kGoneProcess, 1))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir_.path()), expected);
}

// The names that stand in for a file for a while add only a few characters to it: an install
// folder with room for its own files has room for them, where Windows without long paths allows
// 259 characters in all.
TEST(TemporaryNamesTest, EachNameIsAFewCharactersLongerThanTheNameItStandsFor) {
  // Every process id both systems hand out by default is below 2^25 (Linux's largest is 2^22),
  // and a launcher makes a few staging folders at most.
  constexpr std::size_t kFewCharacters = 8;
  const std::uint64_t kProcesses[] = {1, platform::current_process_id(), 4194304,
                                      (std::uint64_t{1} << 25) - 1};
  const std::uint64_t kCounts[] = {0, 1, 31};
  const std::string kNames[] = {"a", "client.exe", "avformat-61.dll", std::string(200, 'n'),
                                "\xC3\xA9t\xC3\xA9.dll"};
  for (const std::uint64_t process : kProcesses) {
    for (const std::uint64_t count : kCounts) {
      const std::string tag = temporary_names::tag(process, count);
      SCOPED_TRACE("process " + std::to_string(process) + ", count " + std::to_string(count) +
                   ": tag " + tag);
      // A staging folder's files stand for the same names one folder up.
      EXPECT_LE(temporary_names::staging_folder(tag).size() + 1, kFewCharacters + 1);
      for (const std::string& name : kNames) {
        const std::string stand_in = temporary_names::stand_in(name, tag);
        EXPECT_LE(stand_in.size(), name.size() + kFewCharacters) << stand_in;
        const auto parsed = temporary_names::parse(stand_in);
        ASSERT_TRUE(parsed.has_value()) << stand_in;
        EXPECT_EQ(parsed->kind, temporary_names::Parsed::Kind::StandIn);
        EXPECT_EQ(parsed->process_id, process);
        EXPECT_EQ(parsed->tag, tag);
      }
      const auto staging = temporary_names::parse(temporary_names::staging_folder(tag));
      ASSERT_TRUE(staging.has_value());
      EXPECT_EQ(staging->kind, temporary_names::Parsed::Kind::Staging);
      EXPECT_EQ(staging->process_id, process);
    }
  }
}

// The system's limit on one name, 255 characters on both, bites where the MAX_PATH limit does on
// the path: a name that leaves only a few characters of room is still written over, staged,
// swapped and set aside.
TEST_F(LibrarySwapTest, ANameWithAFewCharactersOfRoomIsWrittenSwappedAndSetAside) {
  constexpr std::size_t kLongestName = 255;
  constexpr std::size_t kRoom = 8;
  const std::string name = std::string(kLongestName - kRoom - 4, 'n') + ".dll";
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };

  // Written over: its new contents take a name of their own first.
  ASSERT_TRUE(write_whole_file(dir_ / name, bytes("first")).has_value());
  const auto rewritten = write_whole_file(dir_ / name, bytes("second"));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().chain();
  EXPECT_EQ(read_file(dir_ / name), "second");

  // Swapped in over the old file, which is set aside on the way.
  auto staging = library_swap::make_staging(dir_.path());
  ASSERT_TRUE(staging.has_value()) << staging.error().chain();
  EXPECT_LE((*staging / name).native().size(), (dir_ / name).native().size() + kRoom + 1);
  write_file(*staging / name, "third");
  const auto swapped = library_swap::swap_in(*staging, dir_.path(), {"ffmpeg_version.txt", "7.2"});
  ASSERT_TRUE(swapped.has_value()) << swapped.error().chain();
  EXPECT_EQ(read_file(dir_ / name), "third");
  EXPECT_EQ(listing(dir_.path()),
            (std::vector<std::string>{"a.dll", "b.dll", "client.exe", "ffmpeg_version.txt", name}));
}

}  // namespace
}  // namespace wickerloom
