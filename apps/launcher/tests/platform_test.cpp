// Tests of the platform layer that hold on every host, against the real system: real files in a
// fresh folder, real child processes, the real environment (saved and restored around every
// change). What only one kind of host does is tested in platform_posix_test.cpp and
// platform_windows_test.cpp.

#include "platform_test.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "support/environment.hpp"
#include "support/reporting_program.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// The running executable

TEST(PlatformExecutableTest, NamesTheRunningTestBinary) {
  const Result<fs::path> path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_TRUE(path->is_absolute()) << shown(*path);
  EXPECT_TRUE(fs::is_regular_file(*path)) << shown(*path);
  EXPECT_EQ(shown(path->stem()), "launcher_tests");
}

// ---------------------------------------------------------------------------------------------
// Starting processes

TEST_F(PlatformTest, StartProcessRunsTheProgramInTheWorkingFolder) {
  struct Case {
    const char* description;
    fs::path program_folder;
    fs::path working_folder;
    bool relative;  // the program named relative to the launcher's current folder
  };
  const Case cases[] = {
      {"plain names", "bin", "work", false},
      {"spaces and characters beyond ASCII", u8"bin \u00e9 \u4e2d", u8"work folder \u00e9 \u4e2d",
       false},
      // Relative to the launcher's current folder, not to the working folder.
      {"relative program", u8"bin \u00e9 \u4e2d", "work", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path base = root_ / ("case-" + std::to_string(++number));
    fs::create_directories(base / c.program_folder);
    fs::create_directories(base / c.working_folder);
    const fs::path program = test::install_reporting_program(base / c.program_folder);
    const fs::path report = base / "report.txt";
    test::ScopedEnvironment environment;
    environment.set("WICKERLOOM_TEST_REPORT", report.string());
    environment.set("WICKERLOOM_TEST_MARK", "inherited value");

    {
      std::optional<ScopedCurrentFolder> current;
      if (c.relative) {
        current.emplace(base);
      }
      const fs::path named = c.relative ? c.program_folder / program.filename() : program;
      const Result<void> started = start_process(named, base / c.working_folder);
      ASSERT_TRUE(started.has_value()) << started.error().message();
      // The launcher's own current folder is untouched.
      EXPECT_NE(fs::current_path(), base / c.working_folder);
    }

    const std::optional<test::ProgramReport> seen = test::wait_for_report(report);
    ASSERT_TRUE(seen.has_value()) << "the program never reported";
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(seen->working_folder, base / c.working_folder, error))
        << shown(seen->working_folder) << " " << error.message();
    EXPECT_EQ(seen->argument_count, 0);
    EXPECT_TRUE(seen->own_path.is_absolute()) << shown(seen->own_path);
    EXPECT_TRUE(fs::equivalent(seen->own_path, program, error))
        << shown(seen->own_path) << " " << error.message();
    EXPECT_EQ(shown(seen->own_path.filename()), shown(program.filename()));
    EXPECT_EQ(seen->mark, "inherited value");
  }
}

// ---------------------------------------------------------------------------------------------
// Opening web addresses: anything else is refused before the desktop's opener gets to see it

TEST(PlatformWebAddressTest, OpenRefusesAnythingButAWebAddress) {
  using namespace std::string_literals;
  const std::string refused[] = {
      "",
      "https://",
      "http:/example.test/",
      " https://example.test/",
      "--version",
      "file:///etc/passwd",
      "file:///C:/Windows/System32/calc.exe",
      "/usr/bin/xterm",
      "C:\\Windows\\System32\\calc.exe",
      "\\\\server\\share\\setup.exe",
      "mailto:",
      "javascript:alert(1)",
      "https://a\0b.test"s,
      "ftp://example.test/",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const Result<void> opened = open_url(url);
    ASSERT_FALSE(opened.has_value());
    EXPECT_THAT(opened.error().message(), HasSubstr("Not a web address"));
  }
}

// ---------------------------------------------------------------------------------------------
// Replacing files

TEST_F(PlatformTest, ReplaceFileWritesExactlyTheGivenBytes) {
  std::vector<std::byte> large(3 * 1024 * 1024 + 17);
  std::mt19937 random(12345);
  std::generate(large.begin(), large.end(), [&] { return static_cast<std::byte>(random()); });

  struct Case {
    const char* description;
    std::vector<std::byte> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", bytes_of("{\n  \"eula_accepted\": true\n}")},
      {"every byte value",
       [] {
         std::vector<std::byte> all(256);
         for (std::size_t i = 0; i < all.size(); ++i) {
           all[i] = static_cast<std::byte>(i);
         }
         return all;
       }()},
      {"several megabytes", large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path file = root_ / (std::string(c.description) + ".bin");
    const Result<void> written = replace_file(file, c.bytes);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(read_bytes(file), c.bytes);
    EXPECT_EQ(fs::file_size(file), c.bytes.size());
  }
  // Nothing but the files themselves is left in the folder.
  std::set<std::string> expected;
  for (const Case& c : cases) {
    expected.insert(std::string(c.description) + ".bin");
  }
  EXPECT_EQ(entries_of(root_), expected);
}

TEST_F(PlatformTest, ReplaceFileSwapsInANewFileRatherThanRewritingTheOldOne) {
  const fs::path file = root_ / "settings.json";
  write_file(file, "the old contents, which are longer than the new ones");
  // A second name for the old file: if the old file were truncated and rewritten in place,
  // this name would show the new contents too.
  fs::create_hard_link(file, root_ / "old-link");

  const Result<void> written = replace_file(file, bytes_of("new"));
  ASSERT_TRUE(written.has_value()) << written.error().message();

  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(read_file(root_ / "old-link"), "the old contents, which are longer than the new ones");
  EXPECT_EQ(entries_of(root_), (std::set<std::string>{"old-link", "settings.json"}));
}

TEST_F(PlatformTest, ReplaceFileWithoutAFolderWritesIntoTheCurrentFolder) {
  ScopedCurrentFolder current(root_);
  const Result<void> written = replace_file("bare-name.txt", bytes_of("here"));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(read_file(root_ / "bare-name.txt"), "here");
  EXPECT_EQ(entries_of(root_), std::set<std::string>{"bare-name.txt"});
}

TEST_F(PlatformTest, ConcurrentReplacementsNeverMixContents) {
  // Threads of one process share the process id, so the temporary names must still differ.
  const fs::path file = root_ / "shared.bin";
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::vector<std::vector<std::byte>> contents;
  for (int t = 0; t < kThreads; ++t) {
    contents.emplace_back(64 * 1024 + static_cast<std::size_t>(t), static_cast<std::byte>('a' + t));
  }

  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          const Result<void> written = replace_file(file, contents[static_cast<std::size_t>(t)]);
          if (!written) {
            failures[static_cast<std::size_t>(t)] = written.error().message();
            return;
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  EXPECT_THAT(contents, ::testing::Contains(read_bytes(file)));
  EXPECT_EQ(entries_of(root_), std::set<std::string>{"shared.bin"});
}

// ---------------------------------------------------------------------------------------------
// File metadata in the terms of the Windows file system

constexpr std::uint32_t kAttributeReadOnly = 0x1;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;

TEST_F(PlatformTest, FileMetadataFollowsTheFile) {
  struct Case {
    const char* description;
    std::optional<std::string> contents;  // a folder when empty
    bool read_only;
    std::uint32_t attributes;
  };
  const Case cases[] = {
      {"a file", "hello", false, kAttributeArchive},
      {"an empty file", "", false, kAttributeArchive},
      {"a read-only file", "hello", true, kAttributeArchive | kAttributeReadOnly},
      {"a folder", std::nullopt, false, kAttributeDirectory},
  };
  // 2010-11-12 13:14:15 UTC; whole seconds, which every host's file times can hold.
  constexpr std::int64_t kUnixSeconds = 1289567655;
  constexpr std::uint64_t kFiletime = 116444736000000000U + kUnixSeconds * 10000000U;
  const auto modified = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(kUnixSeconds)));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const fs::path target = root_ / c.description;
    if (c.contents) {
      write_file(target, *c.contents);
      fs::last_write_time(target, modified);
    } else {
      fs::create_directory(target);
    }
    if (c.read_only) {
      fs::permissions(target,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }

    const Result<FileMetadata> metadata = file_metadata(target);
    // Windows deletes no read-only file; the folder is removed after the test.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
    EXPECT_EQ(metadata->attributes, c.attributes);
    if (c.contents) {
      EXPECT_EQ(metadata->size, c.contents->size());
      EXPECT_EQ(metadata->write_time, kFiletime);
      EXPECT_NE(metadata->creation_time, 0U);
      EXPECT_NE(metadata->access_time, 0U);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Folders deeper than MAX_PATH

// On Windows the C runtime reads a folder through a buffer of MAX_PATH characters and, past it,
// reads some other folder; the launcher's own calls take any path the system takes.
TEST_F(PlatformTest, AFolderDeeperThanMaxPathIsListedComparedAndRemoved) {
  const fs::path top = root_ / std::string(60, 'd');
  // Removed through the launcher's own call whatever happens: the runtime's would not reach it.
  struct RemovedAtTheEnd {
    fs::path path;
    ~RemovedAtTheEnd() { static_cast<void>(platform::remove_all(path)); }
  } removed{top};
  fs::path deep = top;
  while (deep.native().size() < 300) {
    deep /= std::string(60, 'd');
  }
  ASSERT_TRUE(make_folders(deep / "sub").has_value());
  ASSERT_TRUE(replace_file(deep / "a.dll", bytes_of("12345")).has_value());

  const Result<std::vector<FolderEntry>> entries = list_folder(deep);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  std::set<std::string> seen;
  for (const FolderEntry& entry : *entries) {
    seen.insert(entry.name.string() + (entry.is_folder ? "/" : " " + std::to_string(entry.size)));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a.dll 5", "sub/"}));
  EXPECT_FALSE(list_folder(deep / "missing").has_value());

  EXPECT_TRUE(same_file(deep / "a.dll", deep / "sub" / ".." / "a.dll"));
  EXPECT_FALSE(same_file(deep / "a.dll", deep / "sub"));
  EXPECT_FALSE(same_file(deep / "a.dll", deep / "missing"));

  ASSERT_TRUE(platform::remove_all(top).has_value());
  EXPECT_FALSE(file_metadata(top).has_value());
}

// ---------------------------------------------------------------------------------------------
// Address space for a growing buffer

TEST(PlatformMemoryTest, ReservedSpaceBecomesUsablePieceByPiece) {
  const std::size_t page = page_size();
  ASSERT_GT(page, 0U);
  EXPECT_EQ(page & (page - 1), 0U) << "a power of two";

  // Far more than is ever committed here: a reservation costs no memory.
  constexpr std::size_t kReserved = std::size_t{1} << 30;
  void* reservation = reserve_address_space(kReserved);
  ASSERT_NE(reservation, nullptr);
  auto* bytes = static_cast<unsigned char*>(reservation);
  // The first page, one in the middle, the last: each usable at both ends once committed, and
  // committing one leaves the others as they were.
  const std::size_t offsets[] = {0, kReserved / 2, kReserved - page};
  unsigned char mark = 1;
  for (const std::size_t offset : offsets) {
    SCOPED_TRACE(offset);
    ASSERT_TRUE(commit_pages(reservation, offset, page));
    bytes[offset] = mark;
    bytes[offset + page - 1] = static_cast<unsigned char>(mark + 1);
    mark = static_cast<unsigned char>(mark + 2);
  }
  advise_large_pages(reservation, kReserved);
  mark = 1;
  for (const std::size_t offset : offsets) {
    EXPECT_EQ(bytes[offset], mark);
    EXPECT_EQ(bytes[offset + page - 1], mark + 1);
    mark = static_cast<unsigned char>(mark + 2);
  }
  release_address_space(reservation, kReserved);
}

// ---------------------------------------------------------------------------------------------
// Small things

TEST(PlatformProcessIdTest, OnlyARunningProcessCounts) {
  EXPECT_TRUE(process_is_running(current_process_id()));
  EXPECT_FALSE(process_is_running(0));
  // Beyond what any host's process ids reach.
  EXPECT_FALSE(process_is_running(std::uint64_t{1} << 40));
}

TEST(PlatformMiscTest, DarkTitleBarIsNotAskedForWithoutAWindow) {
  EXPECT_FALSE(request_dark_title_bar(nullptr));
}

// A negative count handed on as the system's unsigned milliseconds would be a sleep of weeks.
TEST(PlatformMiscTest, SleepForReturnsForZeroAndNegativeDurations) {
  for (const auto duration :
       {std::chrono::milliseconds(0), std::chrono::milliseconds(-5),
        std::chrono::milliseconds(std::numeric_limits<std::int64_t>::min())}) {
    SCOPED_TRACE(duration.count());
    const auto before = std::chrono::steady_clock::now();
    sleep_for(duration);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace wickerloom::platform
