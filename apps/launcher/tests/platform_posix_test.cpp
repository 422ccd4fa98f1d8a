// Tests of the POSIX half of the platform layer: the XDG folder rules, the error numbers the
// system gives, permissions, the desktop's opener and how the process leaves. The environment is
// saved and restored around every change.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform_test.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnvironment;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string os_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

void write_text(const fs::path& file, std::string_view text) {
  test::write_file(file, text);
  ASSERT_EQ(read_file(file), text) << file;
}

// Writes an executable shell script (mode 0755) with the given body and returns its path.
fs::path write_script(const fs::path& file, std::string_view body) {
  write_text(file, std::string("#!/bin/sh\n") + std::string(body));
  fs::permissions(file, fs::perms(0755));
  return file;
}

// Children we start report back through a file they move into place once complete; this waits
// for it. The limit only turns a hang into a failure; a passing run never comes near it.
std::optional<std::string> wait_for_file(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code error;
    if (fs::exists(file, error)) {
      return read_file(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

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

TEST(PlatformExecutableTest, IsTheProgramAsStarted) {
  const Result<fs::path> path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  // argv[0] as the test was started, resolved the same way.
  EXPECT_EQ(*path, fs::canonical(fs::absolute(program_invocation_name)));
}

// ---------------------------------------------------------------------------------------------
// Starting processes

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

TEST_F(PlatformOpenUrlTest, FailsWhenNoOpenerIsInstalled) {
  environment_.set("PATH", (root_ / "empty").string());
  const Result<void> opened = open_url("https://example.test/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), os_text(ENOENT));
}

// ---------------------------------------------------------------------------------------------
// Replacing files

TEST_F(PlatformTest, ReplaceFileGivesTheNewFileDefaultPermissions) {
  const fs::path file = root_ / "settings.json";
  const mode_t mask = ::umask(022);
  const Result<void> written = replace_file(file, bytes_of("{}"));
  ::umask(mask);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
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
  EXPECT_EQ(read_file(root_ / "a folder" / "inside.txt"), "kept");
  EXPECT_EQ(read_file(root_ / "plain file"), "kept too");
}

// ---------------------------------------------------------------------------------------------
// Leaving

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
    EXPECT_EQ(read_file(file), "written before exit");
  }
}

}  // namespace
}  // namespace wickerloom::platform
