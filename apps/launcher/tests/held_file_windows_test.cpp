// Files that another program holds open for a moment, as a virus scanner or an indexer holds
// each file just written: opened for reading without FILE_SHARE_DELETE, which keeps everyone else
// from renaming or deleting it until it is closed. The holder here is a thread of the test
// program; the system refuses the rename or removal the same way whoever holds the handle.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "common/error.hpp"
#include "install/installation.hpp"
#include "platform/files.hpp"
#include "platform/windows_support.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds `file` open as a scanner does, from now until `hold` has passed on a thread of its own,
// or with no `hold` until the holder goes.
class ScannerHold {
 public:
  ScannerHold(const fs::path& file, std::optional<std::chrono::milliseconds> hold)
      : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_.valid() && hold) {
      letting_go_ = std::thread([this, pause = *hold] {
        std::this_thread::sleep_for(pause);
        static_cast<void>(handle_.close());
      });
    }
  }
  ScannerHold(const ScannerHold&) = delete;
  ScannerHold& operator=(const ScannerHold&) = delete;
  ~ScannerHold() {
    if (letting_go_.joinable()) {
      letting_go_.join();
    }
  }

  [[nodiscard]] bool holding() const { return handle_.valid(); }

 private:
  platform::UniqueHandle handle_;
  std::thread letting_go_;  // joined before the handle goes
};

// The waits an operation reported.
struct Waits {
  std::vector<std::string> texts;
  platform::FileWaitReport report() {
    return [this](const std::string& text) { texts.push_back(text); };
  }
};

// The refusals a holder causes, in the system's own words.
const std::set<std::string>& held_texts() {
  static const std::set<std::string> texts{platform::windows_error_text(ERROR_SHARING_VIOLATION),
                                           platform::windows_error_text(ERROR_ACCESS_DENIED),
                                           platform::windows_error_text(ERROR_LOCK_VIOLATION)};
  return texts;
}

bool is_there(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

struct Operation {
  std::string name;
  // Makes the files in `dir` and names the one to hold.
  std::function<fs::path(const fs::path& dir)> prepare;
  std::function<Result<void>(const fs::path& dir, const platform::FileWaitReport&)> run;
  // What `dir` looks like once the operation has done its work.
  std::function<void(const fs::path& dir)> check_done;
};

std::vector<Operation> operations() {
  return {
      {"renaming a held file aside (the old client in a swap)",
       [](const fs::path& dir) {
         write_file(dir / "client.exe", "old");
         return dir / "client.exe";
       },
       [](const fs::path& dir, const platform::FileWaitReport& on_wait) {
         return platform::rename_file(dir / "client.exe", dir / "client.exe.old-1-0", on_wait);
       },
       [](const fs::path& dir) {
         EXPECT_FALSE(is_there(dir / "client.exe"));
         EXPECT_EQ(read_file(dir / "client.exe.old-1-0"), "old");
       }},
      {"renaming a file over a held one",
       [](const fs::path& dir) {
         write_file(dir / "new", "new");
         write_file(dir / "avcodec-61.dll", "old");
         return dir / "avcodec-61.dll";
       },
       [](const fs::path& dir, const platform::FileWaitReport& on_wait) {
         return platform::rename_file(dir / "new", dir / "avcodec-61.dll", on_wait);
       },
       [](const fs::path& dir) {
         EXPECT_FALSE(is_there(dir / "new"));
         EXPECT_EQ(read_file(dir / "avcodec-61.dll"), "new");
       }},
      {"replacing a held file's contents",
       [](const fs::path& dir) {
         write_file(dir / "wickerloom-launcher.exe", "old");
         return dir / "wickerloom-launcher.exe";
       },
       [](const fs::path& dir, const platform::FileWaitReport& on_wait) {
         const std::string bytes = "new";
         return platform::replace_file(dir / "wickerloom-launcher.exe",
                                       std::as_bytes(std::span(bytes)),
                                       platform::FileKind::Executable, on_wait);
       },
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "wickerloom-launcher.exe"), "new");
         EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
             << "a temporary file was left behind";
       }},
      {"removing a folder with a held file in it",
       [](const fs::path& dir) {
         fs::create_directories(dir / ".staging-1-0" / "inner");
         write_file(dir / ".staging-1-0" / "swap-journal.txt", "journal");
         write_file(dir / ".staging-1-0" / "inner" / "avutil-59.dll", "library");
         return dir / ".staging-1-0" / "inner" / "avutil-59.dll";
       },
       [](const fs::path& dir, const platform::FileWaitReport& on_wait) {
         return platform::remove_all(dir / ".staging-1-0", on_wait);
       },
       [](const fs::path& dir) { EXPECT_FALSE(is_there(dir / ".staging-1-0")); }},
  };
}

TEST(HeldFileTest, EachOperationWaitsForAHolderThatLetsGo) {
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    TempDir dir;
    const fs::path held = operation.prepare(dir.path());
    Waits waits;
    Result<void> done;
    {
      const ScannerHold hold(held, std::chrono::milliseconds(1000));
      ASSERT_TRUE(hold.holding()) << platform::last_error_text();
      done = operation.run(dir.path(), waits.report());
    }
    ASSERT_TRUE(done.has_value()) << done.error().chain();
    operation.check_done(dir.path());
    ASSERT_FALSE(waits.texts.empty()) << "the holder was in the way from the start";
    EXPECT_THAT(waits.texts.front(), HasSubstr(held.filename().string()));
    EXPECT_THAT(waits.texts.front(), HasSubstr("is held by another program ("));
  }
}

// A program that keeps the file is not waited for beyond the bound, and the failure says what the
// system said, in Windows' words and with Windows' number.
TEST(HeldFileTest, AHolderThatNeverLetsGoFailsWithTheSystemsWords) {
  const std::vector<Operation> all = operations();
  // One rename and one removal: each waits out the whole bound of about five seconds.
  for (const Operation* operation : {&all[0], &all[3]}) {
    SCOPED_TRACE(operation->name);
    TempDir dir;
    const fs::path held = operation->prepare(dir.path());
    const ScannerHold hold(held, std::nullopt);
    ASSERT_TRUE(hold.holding()) << platform::last_error_text();
    Waits waits;
    const auto done = operation->run(dir.path(), waits.report());
    ASSERT_FALSE(done.has_value());
    const std::string& message = done.error().message();
    const std::string system_text =
        message.substr(message.rfind(": ") == std::string::npos ? 0 : message.rfind(": ") + 2);
    EXPECT_TRUE(held_texts().contains(system_text)) << message;
    EXPECT_THAT(message, Not(HasSubstr("Input/output error")));
    // 50, 100, 200, 400, 800 ms, then seconds until five have passed.
    EXPECT_GE(waits.texts.size(), 6U);
    EXPECT_LE(waits.texts.size(), 12U);
    EXPECT_TRUE(is_there(held));
  }
}

// The installation steps go through the same operations: a library swap whose old library a
// scanner holds, and the launcher's copy of itself over a copy a scanner holds, both complete.
TEST(HeldFileTest, InstallationsCompleteBesideAScanner) {
  {
    TempDir dir;
    write_file(dir / "avcodec-61.dll", "the old library");
    write_file(dir / "ffmpeg_version.txt", "7.1");
    Waits waits;
    const auto archive = test::make_zip({{"avcodec-61.dll", "the new library"}});
    Result<void> installed;
    {
      const ScannerHold hold(dir / "avcodec-61.dll", std::chrono::milliseconds(1000));
      ASSERT_TRUE(hold.holding()) << platform::last_error_text();
      installed = install_ffmpeg(dir.path(), archive, "7.2", waits.report());
    }
    ASSERT_TRUE(installed.has_value()) << installed.error().chain();
    EXPECT_EQ(read_file(dir / "avcodec-61.dll"), "the new library");
    EXPECT_EQ(read_file(dir / "ffmpeg_version.txt"), "7.2");
    EXPECT_FALSE(waits.texts.empty());
  }
  {
    TempDir dir;
    write_file(dir / "running.exe", "the launcher");
    fs::create_directories(dir / "install");
    write_file(dir / "install" / "wickerloom-launcher.exe", "an older launcher");
    Waits waits;
    Result<void> copied;
    {
      const ScannerHold hold(dir / "install" / "wickerloom-launcher.exe",
                             std::chrono::milliseconds(1000));
      ASSERT_TRUE(hold.holding()) << platform::last_error_text();
      copied = install_self(dir / "install", dir / "running.exe", "1.0.0", waits.report());
    }
    ASSERT_TRUE(copied.has_value()) << copied.error().chain();
    EXPECT_EQ(read_file(dir / "install" / "wickerloom-launcher.exe"), "the launcher");
    EXPECT_EQ(read_file(dir / "install" / "launcher_version.txt"), "1.0.0");
    EXPECT_FALSE(waits.texts.empty());
  }
}

}  // namespace
}  // namespace wickerloom
