// Tests of the Win32 half of the platform layer: the known folders, the error codes the system
// gives, what the desktop's opener may start, Windows file attributes and times, and how the
// process leaves. Run under Wine here; where Wine answers otherwise than Windows, the case says so.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <knownfolders.h>
// clang-format on

#include "common/error.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/instance_guard.hpp"
#include "platform/process.hpp"
#include "platform/windows_support.hpp"
#include "platform_test.hpp"
#include "support/environment.hpp"
#include "support/reporting_program.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_system.hpp"

namespace wickerloom::platform {
namespace {

// Windows file names ignore case, so a folder is the same however its letters are written, and
// the mutex that guards it must be too: otherwise a start from a shortcut spelling the path
// otherwise would slip past a running launcher.
TEST(InstanceGuardWindowsTest, AFolderNamedInOtherLettersHasTheSameGuard) {
  const test::TempDir dir;
  auto first = InstanceGuard::take(dir / "Install");
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  ASSERT_NE(*first, nullptr);
  struct Case {
    const char* spelling;
    bool refused;
  };
  for (const Case& c : {Case{"INSTALL", true}, Case{"install", true}, Case{"Install2", false}}) {
    SCOPED_TRACE(c.spelling);
    auto second = InstanceGuard::take(dir / c.spelling);
    ASSERT_TRUE(second.has_value()) << second.error().chain();
    EXPECT_EQ(*second == nullptr, c.refused);
  }
}

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::EndsWith;

std::string utf8_of(const std::u8string& text) {
  return {text.begin(), text.end()};
}

void expect_system_error(const Error& error, DWORD code) {
  EXPECT_EQ(error.message(), windows_error_text(code));
  EXPECT_THAT(error.message(), EndsWith(" (os error " + std::to_string(code) + ")"));
}

// ---------------------------------------------------------------------------------------------
// Known folders

TEST(PlatformWindowsFolderTest, AreTheUsersKnownFolders) {
  struct Case {
    const char* description;
    std::function<Result<fs::path>()> query;
    const KNOWNFOLDERID& id;
    const wchar_t* variable;  // what the system sets for the same folder in every process
  };
  const Case cases[] = {
      {"local application data", local_app_data_dir, FOLDERID_LocalAppData, L"LOCALAPPDATA"},
      {"roaming application data", roaming_app_data_dir, FOLDERID_RoamingAppData, L"APPDATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Result<fs::path> folder = c.query();
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_TRUE(folder->is_absolute()) << shown(*folder);
    EXPECT_TRUE(fs::is_directory(*folder)) << shown(*folder);
    const std::optional<fs::path> known = test::known_folder(c.id);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(folder->native(), known->native());
    const std::optional<std::wstring> variable = test::environment_variable(c.variable);
    ASSERT_TRUE(variable.has_value());
    EXPECT_EQ(folder->native(), *variable);
  }
}

// ---------------------------------------------------------------------------------------------
// The running executable

// Windows 10 20H1 and later take the request for any top-level window, shown or not.
TEST(PlatformDesktopTest, DarkTitleBarIsAskedForOnAWindow) {
  const test::TopLevelWindow window;
  if (window.handle() == nullptr) {
    // Windows makes one on any desktop; Wine needs a display, which the unit tests run without.
    GTEST_SKIP() << "no window without a display";
  }
  EXPECT_TRUE(request_dark_title_bar(window.handle()));
}

TEST(PlatformExecutableTest, IsTheImageTheSystemStarted) {
  std::wstring image(32768, L'\0');
  auto size = static_cast<DWORD>(image.size());
  ASSERT_NE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, image.data(), &size), 0);
  image.resize(size);

  const Result<fs::path> path = current_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(path->native(), image);
}

// ---------------------------------------------------------------------------------------------
// Starting processes

TEST_F(PlatformTest, StartProcessFailuresCarryTheSystemText) {
  fs::create_directory(root_ / "work");
  const fs::path program = test::install_reporting_program(root_);
  write_file(root_ / "not a program.exe", "plain text, not an executable image");

  struct Case {
    const char* description;
    fs::path executable;
    fs::path working_dir;
    DWORD error;
  };
  const Case cases[] = {
      {"missing program", root_ / "missing.exe", root_ / "work", ERROR_FILE_NOT_FOUND},
      {"missing program folder", root_ / "missing" / "report.exe", root_ / "work",
       ERROR_PATH_NOT_FOUND},
      {"missing working folder", program, root_ / "missing folder", ERROR_DIRECTORY},
      {"working folder is a file", program, program, ERROR_DIRECTORY},
      {"program is not an executable image", root_ / "not a program.exe", root_ / "work",
       ERROR_BAD_EXE_FORMAT},
      // Wine says "invalid handle" where Windows says "access denied".
      {"program is a folder", root_ / "work", root_ / "work",
       test::running_under_wine() ? DWORD{ERROR_INVALID_HANDLE} : DWORD{ERROR_ACCESS_DENIED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Result<void> started = start_process(c.executable, c.working_dir);
    ASSERT_FALSE(started.has_value());
    expect_system_error(started.error(), c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening web addresses

// Counts the processes started from here on, their own children included: this process joins a
// job object of its own, and every process started by a member joins it too. A process cannot
// leave its job again; with no limits set, the job changes nothing else for later tests.
class StartedProcesses {
 public:
  StartedProcesses() : job_(CreateJobObjectW(nullptr, nullptr)) {
    joined_ = job_.valid() && AssignProcessToJobObject(job_.get(), GetCurrentProcess()) != 0;
    before_ = total();
  }

  [[nodiscard]] bool joined() const { return joined_; }
  [[nodiscard]] DWORD since_start() const { return total() - before_; }

 private:
  [[nodiscard]] DWORD total() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!joined_ || QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                              &info, sizeof(info), nullptr) == 0) {
      return 0;
    }
    return info.TotalProcesses;
  }

  UniqueHandle job_;
  bool joined_ = false;
  DWORD before_ = 0;
};

TEST_F(PlatformTest, OpenUrlRefusesProgramsAndFilesWithoutStartingAnything) {
  const fs::path program = test::install_reporting_program(root_);
  const fs::path report = root_ / "report.txt";
  const test::ScopedEnvironment environment("WICKERLOOM_TEST_REPORT", report.string());
  const std::string program_text = shown(program);
  // Handed to the shell, each of these would start the reporting program or open a folder.
  const std::string refused[] = {
      program_text,
      "\"" + program_text + "\"",
      "file:///" + utf8_of(program.generic_u8string()),
      "file://" + program_text,
      shown(root_),
      "report.exe",
      "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}",
  };

  StartedProcesses started;
  ASSERT_TRUE(started.joined()) << last_error_text();
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const ScopedCurrentFolder current(root_);
    const Result<void> opened = open_url(url);
    ASSERT_FALSE(opened.has_value());
    EXPECT_THAT(opened.error().message(), ::testing::HasSubstr("Not a web address"));
  }
  EXPECT_EQ(started.since_start(), 0U);
  EXPECT_FALSE(fs::exists(report));

  // The count does see a program that is started.
  ASSERT_TRUE(start_process(program, root_).has_value());
  EXPECT_TRUE(test::wait_for_report(report).has_value());
  EXPECT_GE(started.since_start(), 1U);
}

struct RegistryKeyCloser {
  void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Sets the default value of a key below HKEY_LOCAL_MACHINE and puts the old one back.
class ScopedRegistryDefault {
 public:
  ScopedRegistryDefault(const wchar_t* subkey, const std::wstring& value) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &raw) !=
        ERROR_SUCCESS) {
      return;
    }
    key_.reset(raw);
    std::array<wchar_t, 4096> old{};
    auto size = static_cast<DWORD>(sizeof(old) - sizeof(wchar_t));
    DWORD type = 0;
    if (RegQueryValueExW(key_.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old.data()),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      old_ = std::wstring(old.data());
      old_type_ = type;
    }
    set_ = set(value, REG_SZ);
  }
  ScopedRegistryDefault(const ScopedRegistryDefault&) = delete;
  ScopedRegistryDefault& operator=(const ScopedRegistryDefault&) = delete;
  ~ScopedRegistryDefault() {
    if (set_ && old_) {
      set(*old_, old_type_);
    }
  }

  [[nodiscard]] bool is_set() const { return set_; }

 private:
  bool set(const std::wstring& value, DWORD type) {
    return RegSetValueExW(
               key_.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

  RegistryKey key_;
  std::optional<std::wstring> old_;
  DWORD old_type_ = REG_SZ;
  bool set_ = false;
};

TEST_F(PlatformTest, OpenUrlHandsTheAddressToTheSchemesHandler) {
  if (!test::running_under_wine()) {
    GTEST_SKIP() << "Windows would open the user's own browser: a test cannot replace the "
                    "handler of web addresses there without changing the user's settings";
  }
  // Wine reads the handlers from the machine's classes only, in this test's own prefix.
  const fs::path program = test::install_reporting_program(root_, u8"handler \u00e9");
  const std::wstring command = L"\"" + program.native() + L"\" \"%1\"";
  const ScopedRegistryDefault https(L"Software\\Classes\\https\\shell\\open\\command", command);
  const ScopedRegistryDefault http(L"Software\\Classes\\http\\shell\\open\\command", command);
  ASSERT_TRUE(https.is_set() && http.is_set());
  const fs::path report = root_ / "report.txt";
  const test::ScopedEnvironment environment("WICKERLOOM_TEST_REPORT", report.string());

  const std::string urls[] = {
      "https://example.test/licence?lang=fr&text=caf%C3%A9#terms",
      "HTTP://example.test/",
      // Beyond ASCII, and beyond the ANSI code page.
      "https://example.test/caf\xC3\xA9/\xE4\xB8\xAD",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    fs::remove(report);
    const Result<void> opened = open_url(url);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    const std::optional<test::ProgramReport> seen = test::wait_for_report(report);
    ASSERT_TRUE(seen.has_value()) << "the handler never ran";
    EXPECT_EQ(seen->arguments, std::vector<std::string>{url});
  }
}

// ---------------------------------------------------------------------------------------------
// Replacing files

// Another program holding the file open, as an editor or a virus scanner does.
UniqueHandle open_without_sharing_deletion(const fs::path& file) {
  return UniqueHandle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST_F(PlatformTest, ReplaceFileFailuresCarryTheSystemTextAndLeaveNothingBehind) {
  fs::create_directory(root_ / "a folder");
  write_file(root_ / "a folder" / "inside.txt", "kept");
  write_file(root_ / "plain file", "kept too");
  write_file(root_ / "held.json", "held open");
  const UniqueHandle held = open_without_sharing_deletion(root_ / "held.json");
  ASSERT_TRUE(held.valid()) << last_error_text();

  struct Case {
    const char* description;
    fs::path target;
    DWORD error;
  };
  const Case cases[] = {
      {"target is a folder", root_ / "a folder", ERROR_ACCESS_DENIED},
      {"folder does not exist", root_ / "missing" / "settings.json", ERROR_PATH_NOT_FOUND},
      {"parent is a file", root_ / "plain file" / "settings.json", ERROR_PATH_NOT_FOUND},
      {"target is held open without sharing deletion", root_ / "held.json", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const Result<void> written = replace_file(c.target, bytes_of("new contents"));
    ASSERT_FALSE(written.has_value());
    expect_system_error(written.error(), c.error);
  }

  // No temporary file next to any target, and what was there is untouched.
  EXPECT_EQ(entries_of(root_), (std::set<std::string>{"a folder", "held.json", "plain file"}));
  EXPECT_EQ(entries_of(root_ / "a folder"), std::set<std::string>{"inside.txt"});
  EXPECT_EQ(read_file(root_ / "a folder" / "inside.txt"), "kept");
  EXPECT_EQ(read_file(root_ / "plain file"), "kept too");
  EXPECT_EQ(read_file(root_ / "held.json"), "held open");
}

TEST_F(PlatformTest, ReplaceFileLeavesAReadOnlyFileAsItIs) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine renames over a read-only file, which Windows refuses";
  }
  const fs::path file = root_ / "settings.json";
  write_file(file, "read-only");
  ASSERT_NE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY), 0) << last_error_text();

  const Result<void> written = replace_file(file, bytes_of("new contents"));
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);

  ASSERT_FALSE(written.has_value());
  expect_system_error(written.error(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_file(file), "read-only");
  EXPECT_EQ(entries_of(root_), std::set<std::string>{"settings.json"});
}

// ---------------------------------------------------------------------------------------------
// File metadata

FILETIME filetime_of(std::uint64_t ticks) {
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
}

TEST_F(PlatformTest, FileMetadataIsWhatTheFileSystemKeeps) {
  const fs::path file = root_ / "wickerloom-launcher.exe";
  write_file(file, "MZ");
  // Distinct times with every 100-nanosecond digit used, and high words that differ from the
  // low ones, so a swapped or truncated half shows.
  constexpr std::uint64_t kCreation = 0x01D0'0102'0304'0506;  // 2014-11-18
  constexpr std::uint64_t kAccess = 0x01C0'8D96'7E2D'6E22;    // 2001-02-03 04:05:06.7891234
  constexpr std::uint64_t kWrite = 0x01CB'826B'8138'0407;     // 2010-11-12 13:14:15.1234567
  {
    const UniqueHandle handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle.valid()) << last_error_text();
    const FILETIME creation = filetime_of(kCreation);
    const FILETIME access = filetime_of(kAccess);
    const FILETIME write = filetime_of(kWrite);
    ASSERT_NE(SetFileTime(handle.get(), &creation, &access, &write), 0) << last_error_text();
  }
  constexpr DWORD kAttributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_NE(SetFileAttributesW(file.c_str(), kAttributes), 0) << last_error_text();

  const Result<FileMetadata> metadata = file_metadata(file);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
  EXPECT_EQ(metadata->attributes, kAttributes);
  EXPECT_EQ(metadata->size, 2U);
  EXPECT_EQ(metadata->access_time, kAccess);
  EXPECT_EQ(metadata->write_time, kWrite);
  if (test::running_under_wine()) {
    // Wine keeps no creation time of its own: it reports what the Linux file system has.
    EXPECT_NE(metadata->creation_time, 0U);
  } else {
    EXPECT_EQ(metadata->creation_time, kCreation);
  }
}

TEST_F(PlatformTest, FileMetadataFailuresCarryTheSystemText) {
  const std::pair<fs::path, DWORD> cases[] = {
      {root_ / "missing.exe", ERROR_FILE_NOT_FOUND},
      {root_ / "missing" / "launcher.exe", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(shown(file));
    const Result<FileMetadata> metadata = file_metadata(file);
    ASSERT_FALSE(metadata.has_value());
    expect_system_error(metadata.error(), error);
  }
}

// ---------------------------------------------------------------------------------------------
// Leaving

TEST_F(PlatformTest, ExitProcessExitsWithTheStatusAndFlushesBufferedOutput) {
  const fs::path program = test::install_reporting_program(root_);
  const fs::path file = root_ / "buffered.txt";
  test::ScopedEnvironment environment("WICKERLOOM_TEST_REPORT", file.string());
  for (const int status : {0, 3, 255}) {
    SCOPED_TRACE(status);
    environment.set("WICKERLOOM_TEST_EXIT_STATUS", std::to_string(status));
    std::wstring command_line = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_NE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, root_.c_str(), &startup, &started),
              0)
        << last_error_text();
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);

    DWORD exit_code = 0;
    ASSERT_NE(GetExitCodeProcess(process.get(), &exit_code), 0);
    EXPECT_EQ(exit_code, static_cast<DWORD>(status));
    EXPECT_EQ(read_file(file), "written before exit");
    // Gone, although its id cannot go to another process while the handle is open.
    EXPECT_FALSE(process_is_running(started.dwProcessId));
  }
}

}  // namespace
}  // namespace wickerloom::platform
