// Tests of the POSIX platform layer against the real system: real files in a fresh folder, real
// child processes, the real environment (saved and restored around every change).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string os_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

// Sets or clears environment variables for the lifetime of the object and puts back what was
// there before, so one test's HOME never leaks into the next.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the process's current folder and changes it back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  ~ScopedCurrentFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

std::vector<std::byte> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(),
                 [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Children we start report back through a file they move into place once complete; this waits
// for it. The limit only turns a hang into a failure; a passing run never comes near it.
std::optional<std::string> wait_for_file(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code error;
    if (fs::exists(file, error)) {
      return read_text(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A fresh, empty folder per test, removed afterwards.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("wickerloom-platform-") + info->name() + "-" +
                       std::to_string(::getpid()) + "-" + std::to_string(seed());
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = fs::temp_directory_path() / name;
    ASSERT_TRUE(fs::create_directory(root_));
    // Compare paths the way the kernel reports them, even if the temporary folder is a link.
    root_ = fs::canonical(root_);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes an executable shell script (mode 0755) with the given body and returns its path.
  fs::path write_script(const fs::path& file, std::string_view body) {
    write_text(file, std::string("#!/bin/sh\n") + std::string(body));
    fs::permissions(file, fs::perms(0755));
    return file;
  }

  fs::path root_;
};

// ---------------------------------------------------------------------------------------------
// Application-data folders

struct XdgFolderCase {
  const char* description;
  std::optional<std::string> xdg_value;  // the folder variable itself
  std::optional<std::string> home;       // HOME
  // Expected result: an exact path, or (when empty) the user database's home plus the default.
  std::optional<std::string> expected;
};

struct XdgFolderKind {
  const char* name;
  const char* variable;
  const char* default_below_home;
  std::function<Result<fs::path>()> query;
};

void PrintTo(const XdgFolderKind& kind, std::ostream* out) {
  *out << kind.variable;
}

class PlatformXdgFolderTest : public ::testing::TestWithParam<XdgFolderKind> {};

const XdgFolderCase kXdgFolderCases[] = {
    {"absolute value is used as is", "/srv/custom data", "/home/someone", "/srv/custom data"},
    {"absolute value without HOME", "/srv/custom", std::nullopt, "/srv/custom"},
    {"unset falls back to HOME", std::nullopt, "/home/someone", "/home/someone/{default}"},
    {"empty falls back to HOME", "", "/home/someone", "/home/someone/{default}"},
    {"relative is ignored", "relative/folder", "/home/someone", "/home/someone/{default}"},
    {"dot-relative is ignored", "./folder", "/home/someone", "/home/someone/{default}"},
    {"no HOME uses the user database", std::nullopt, std::nullopt, std::nullopt},
    {"empty HOME uses the user database", "", "", std::nullopt},
    {"relative HOME uses the user database", std::nullopt, "someone", std::nullopt},
};

TEST_P(PlatformXdgFolderTest, FollowsTheXdgRules) {
  const XdgFolderKind& kind = GetParam();

  // What the user database says, for the cases without a usable HOME.
  std::optional<fs::path> database_home;
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    database_home = fs::path(entry->pw_dir);
  }

  for (const XdgFolderCase& c : kXdgFolderCases) {
    SCOPED_TRACE(std::string(kind.variable) + ": " + c.description);
    ScopedEnvironment environment;
    environment.set(kind.variable, c.xdg_value);
    environment.set("HOME", c.home);

    const Result<fs::path> folder = kind.query();
    if (c.expected) {
      std::string expected = *c.expected;
      if (const auto at = expected.find("{default}"); at != std::string::npos) {
        expected.replace(at, 9, kind.default_below_home);
      }
      ASSERT_TRUE(folder.has_value()) << folder.error().message();
      EXPECT_EQ(*folder, fs::path(expected));
    } else if (database_home) {
      ASSERT_TRUE(folder.has_value()) << folder.error().message();
      EXPECT_EQ(*folder, *database_home / kind.default_below_home);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_THAT(folder.error().message(), HasSubstr("home directory"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlatformXdgFolderTest,
    ::testing::Values(XdgFolderKind{"Local", "XDG_DATA_HOME", ".local/share", local_app_data_dir},
                      XdgFolderKind{"Roaming", "XDG_CONFIG_HOME", ".config", roaming_app_data_dir}),
    [](const ::testing::TestParamInfo<XdgFolderKind>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(PlatformXdgFolderIndependenceTest, EachFolderReadsOnlyItsOwnVariable) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/someone");
  environment.set("XDG_DATA_HOME", "/data/only");
  environment.set("XDG_CONFIG_HOME", "/config/only");

  EXPECT_EQ(local_app_data_dir().value_or(""), fs::path("/data/only"));
  EXPECT_EQ(roaming_app_data_dir().value_or(""), fs::path("/config/only"));
}

// ---------------------------------------------------------------------------------------------
// The running executable

TEST(PlatformExecutableTest, NamesTheRunningTestBinary) {
  const Result<fs::path> path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_TRUE(path->is_absolute()) << *path;
  EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
  // argv[0] as the test was started, resolved the same way.
  EXPECT_EQ(*path, fs::canonical(fs::absolute(program_invocation_name)));
}

// ---------------------------------------------------------------------------------------------
// Starting processes

// The script records its working folder, its argument count, its own name and one inherited
// variable, then moves the report into place so a reader never sees half of it.
constexpr std::string_view kReportingScript =
    "out=\"$WICKERLOOM_TEST_REPORT\"\n"
    "printf '%s\\n%s\\n%s\\n%s\\n' \"$(pwd -P)\" \"$#\" \"$0\" \"$WICKERLOOM_TEST_MARK\" "
    "> \"$out.partial\"\n"
    "mv \"$out.partial\" \"$out\"\n";

TEST_F(PlatformTest, StartProcessRunsTheProgramInTheWorkingFolder) {
  fs::create_directory(root_ / "bin");
  fs::create_directory(root_ / "work folder");
  const fs::path script = write_script(root_ / "bin" / "report.sh", kReportingScript);
  const fs::path report = root_ / "report.txt";
  ScopedEnvironment environment;
  environment.set("WICKERLOOM_TEST_REPORT", report.string());
  environment.set("WICKERLOOM_TEST_MARK", "inherited value");

  const Result<void> started = start_process(script, root_ / "work folder");
  ASSERT_TRUE(started.has_value()) << started.error().message();

  const std::optional<std::string> text = wait_for_file(report);
  ASSERT_TRUE(text.has_value()) << "the child never wrote its report";
  EXPECT_EQ(*text,
            (root_ / "work folder").string() + "\n0\n" + script.string() + "\ninherited value\n");
  // The launcher's own current folder is untouched.
  EXPECT_NE(fs::current_path(), root_ / "work folder");
}

TEST_F(PlatformTest, StartProcessResolvesARelativeProgramAgainstTheCurrentFolder) {
  fs::create_directory(root_ / "bin");
  fs::create_directory(root_ / "work");
  const fs::path script = write_script(root_ / "bin" / "report.sh", kReportingScript);
  const fs::path report = root_ / "report.txt";
  ScopedEnvironment environment;
  environment.set("WICKERLOOM_TEST_REPORT", report.string());
  environment.set("WICKERLOOM_TEST_MARK", "");

  {
    ScopedCurrentFolder current(root_);
    const Result<void> started = start_process("bin/report.sh", root_ / "work");
    ASSERT_TRUE(started.has_value()) << started.error().message();
  }

  const std::optional<std::string> text = wait_for_file(report);
  ASSERT_TRUE(text.has_value()) << "the child never wrote its report";
  EXPECT_EQ(*text, (root_ / "work").string() + "\n0\n" + script.string() + "\n\n");
}

TEST_F(PlatformTest, StartProcessFailuresCarryTheSystemText) {
  fs::create_directory(root_ / "work");
  write_text(root_ / "not-executable.sh", "#!/bin/sh\nexit 0\n");
  fs::permissions(root_ / "not-executable.sh", fs::perms(0644));
  const fs::path good_script = write_script(root_ / "good.sh", "exit 0\n");

  struct Case {
    const char* description;
    fs::path executable;
    fs::path working_dir;
    int error_number;
  };
  const Case cases[] = {
      {"missing program", root_ / "missing", root_ / "work", ENOENT},
      {"missing working folder", good_script, root_ / "missing folder", ENOENT},
      {"working folder is a file", good_script, good_script, ENOTDIR},
      // Even root may not execute a file without any execute bit.
      {"program without execute permission", root_ / "not-executable.sh", root_ / "work", EACCES},
      {"program is a folder", root_ / "work", root_ / "work", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Result<void> started = start_process(c.executable, c.working_dir);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), os_text(c.error_number));
    EXPECT_THAT(started.error().message(),
                EndsWith("(os error " + std::to_string(c.error_number) + ")"));
  }
}

// ---------------------------------------------------------------------------------------------
// Opening web addresses, with a stand-in for xdg-open first on PATH (no browser is involved)

class PlatformOpenUrlTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    fs::create_directory(root_ / "bin");
    write_script(root_ / "bin" / "xdg-open",
                 "out=\"$WICKERLOOM_TEST_REPORT\"\n"
                 "printf '%s\\n' \"$#\" \"$@\" > \"$out.partial\"\n"
                 "mv \"$out.partial\" \"$out\"\n");
    const char* path = std::getenv("PATH");
    environment_.set("PATH", (root_ / "bin").string() + ":" + (path != nullptr ? path : ""));
    environment_.set("WICKERLOOM_TEST_REPORT", (root_ / "report.txt").string());
  }

  ScopedEnvironment environment_;
};

TEST_F(PlatformOpenUrlTest, HandsTheAddressOverAsItsOnlyArgument) {
  // Characters a shell would act on must arrive untouched, and must not run anything.
  const std::string url =
      "https://example.test/eula?a=1&b=$(touch \"" + (root_ / "pwned").string() + "\");x `y` 'z'";

  const Result<void> opened = open_url(url);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();

  const std::optional<std::string> text = wait_for_file(root_ / "report.txt");
  ASSERT_TRUE(text.has_value()) << "the stand-in xdg-open never ran";
  EXPECT_EQ(*text, "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(PlatformOpenUrlTest, AcceptsHttpInAnyCase) {
  const Result<void> opened = open_url("HTTP://example.test/");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const std::optional<std::string> text = wait_for_file(root_ / "report.txt");
  ASSERT_TRUE(text.has_value()) << "the stand-in xdg-open never ran";
  EXPECT_EQ(*text, "1\nHTTP://example.test/\n");
}

TEST_F(PlatformOpenUrlTest, RefusesAnythingButAWebAddress) {
  using namespace std::string_literals;
  const std::string refused[] = {
      "",
      "https://",
      "--version",
      "file:///etc/passwd",
      "/usr/bin/xterm",
      "mailto:",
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

TEST_F(PlatformOpenUrlTest, FailsWhenNoOpenerIsInstalled) {
  environment_.set("PATH", (root_ / "empty").string());
  const Result<void> opened = open_url("https://example.test/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), os_text(ENOENT));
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
  write_text(file, "the old contents, which are longer than the new ones");
  // A second name for the old file: if the old file were truncated and rewritten in place,
  // this name would show the new contents too.
  fs::create_hard_link(file, root_ / "old-link");

  const Result<void> written = replace_file(file, bytes_of("new"));
  ASSERT_TRUE(written.has_value()) << written.error().message();

  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(read_text(root_ / "old-link"), "the old contents, which are longer than the new ones");
  EXPECT_EQ(entries_of(root_), (std::set<std::string>{"old-link", "settings.json"}));
}

TEST_F(PlatformTest, ReplaceFileGivesTheNewFileDefaultPermissions) {
  const fs::path file = root_ / "settings.json";
  const mode_t mask = ::umask(022);
  const Result<void> written = replace_file(file, bytes_of("{}"));
  ::umask(mask);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
}

TEST_F(PlatformTest, ReplaceFileWithoutAFolderWritesIntoTheCurrentFolder) {
  ScopedCurrentFolder current(root_);
  const Result<void> written = replace_file("bare-name.txt", bytes_of("here"));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(read_text(root_ / "bare-name.txt"), "here");
  EXPECT_EQ(entries_of(root_), std::set<std::string>{"bare-name.txt"});
}

TEST_F(PlatformTest, ReplaceFileFailuresCarryTheSystemTextAndLeaveNothingBehind) {
  fs::create_directory(root_ / "a folder");
  write_text(root_ / "a folder" / "inside.txt", "kept");
  write_text(root_ / "plain file", "kept too");

  struct Case {
    const char* description;
    fs::path target;
    int error_number;
  };
  const Case cases[] = {
      {"target is a folder", root_ / "a folder", EISDIR},
      {"folder does not exist", root_ / "missing" / "settings.json", ENOENT},
      {"parent is a file", root_ / "plain file" / "settings.json", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Result<void> written = replace_file(c.target, bytes_of("new contents"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), os_text(c.error_number));
    EXPECT_THAT(written.error().message(),
                EndsWith(" (os error " + std::to_string(c.error_number) + ")"));
  }

  // No temporary file next to any target, and what was there is untouched.
  EXPECT_EQ(entries_of(root_), (std::set<std::string>{"a folder", "plain file"}));
  EXPECT_EQ(entries_of(root_ / "a folder"), std::set<std::string>{"inside.txt"});
  EXPECT_EQ(read_text(root_ / "a folder" / "inside.txt"), "kept");
  EXPECT_EQ(read_text(root_ / "plain file"), "kept too");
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
    std::vector<std::jthread> threads;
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
  }

  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
  EXPECT_THAT(contents, ::testing::Contains(read_bytes(file)));
  EXPECT_EQ(entries_of(root_), std::set<std::string>{"shared.bin"});
}

// ---------------------------------------------------------------------------------------------
// Small things

TEST(PlatformMiscTest, DarkTitleBarRequestIsHarmlessWithoutAWindow) {
  request_dark_title_bar(nullptr);
  int not_a_window = 0;
  request_dark_title_bar(&not_a_window);
  EXPECT_EQ(not_a_window, 0);
}

TEST(PlatformMiscTest, SleepForReturnsForZeroAndNegativeDurations) {
  sleep_for(std::chrono::milliseconds(0));
  sleep_for(std::chrono::milliseconds(-5));
  SUCCEED();
}

// Death tests fork (gtest's default style), so the child sees this test's folder. The children
// of earlier tests are long gone by then, and with them their reaper threads.
class PlatformExitDeathTest : public PlatformTest {};

TEST_F(PlatformExitDeathTest, ExitsWithTheStatusAndFlushesBufferedOutput) {
  const fs::path file = root_ / "buffered.txt";
  for (const int status : {0, 3, 255}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(
        {
          // Fully buffered, never flushed by hand: only exit_process can get it to the file.
          std::FILE* out = std::fopen(file.c_str(), "w");
          if (out == nullptr) {
            std::_Exit(100);
          }
          std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
          std::fputs("written before exit", out);
          exit_process(status);
        },
        ::testing::ExitedWithCode(status), "");
    EXPECT_EQ(read_text(file), "written before exit");
  }
}

}  // namespace
}  // namespace wickerloom::platform
