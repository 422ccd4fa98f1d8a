#include "install/library_swap.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A process id no system hands out, standing for a launcher that was killed.
constexpr std::string_view kGoneTag = "2147483646-0";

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
  const std::string tag = staging->filename().string().substr(std::string(".staging-").size());
  fs::create_directories(dir_ / ("b.dll.old-" + tag));
  write_file(dir_ / ("b.dll.old-" + tag) / "in-the-way", "x");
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
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // a.dll and c.dll were moved in (a's old file is aside), b.dll was still waiting.
    const fs::path staging = dir / (".staging-" + std::string(kGoneTag));
    fs::create_directories(staging);
    write_file(staging / "swap-journal.txt",
               "7.2\n" + c.journal_marker + "\na.dll\nb.dll\nc.dll\n");
    write_file(dir / "ffmpeg_version.txt", c.recorded_version);
    write_file(dir / "client_version.txt", "1.0");
    write_file(staging / "b.dll", "new b");
    write_file(dir / ("a.dll.old-" + std::string(kGoneTag)), "old a");
    write_file(dir / "a.dll", "new a");
    write_file(dir / "b.dll", "old b");
    write_file(dir / "c.dll", "new c");
    library_swap::clean_up(dir.path());
    EXPECT_EQ(read_file(dir / "a.dll"), c.a);
    EXPECT_EQ(read_file(dir / "b.dll"), c.b);
    EXPECT_EQ(fs::exists(dir / "c.dll"), c.c_present);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(dir / ("a.dll.old-" + std::string(kGoneTag))));
  }
}

TEST_F(LibrarySwapTest, CleaningUpRemovesOnlyWhatGoneLaunchersLeft) {
  const std::string mine = std::to_string(platform::current_process_id()) + "-3-99";
  write_file(dir_ / ("client.exe.tmp-" + std::string(kGoneTag) + "-123"), "half a client");
  write_file(dir_ / ("avutil.dll.old-" + std::string(kGoneTag)), "loaded once");
  write_file(dir_ / ("client.exe.tmp-" + mine), "being written now");
  write_file(dir_ / "notes.tmp-mine", "the user's");
  write_file(dir_ / ".staging-not-a-launcher", "the user's");
  library_swap::clean_up(dir_.path());
  EXPECT_EQ(listing(dir_.path()),
            (std::vector<std::string>{".staging-not-a-launcher", "a.dll", "b.dll", "client.exe",
                                      "client.exe.tmp-" + mine, "notes.tmp-mine"}));
}

}  // namespace
}  // namespace wickerloom
