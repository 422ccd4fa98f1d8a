// The shell links the launcher writes, read back by the system's own reader (the shell's link
// object through IPersistFile) rather than by anything of ours, and the Start-menu entry in the
// folder the shell lists programs from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>
// clang-format on

#include "platform/windows_support.hpp"
#include "platform_test.hpp"
#include "shortcut/shell_link.hpp"
#include "shortcut/shortcut.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_system.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;
using platform::hresult_failed;
using platform::hresult_text;
using test::TempDir;
using test::write_file;

struct LinkAsTheShellSeesIt {
  std::wstring target;
  std::wstring working_folder;
  std::wstring icon;
  int icon_index = -1;
  int show_command = -1;
};

// Loads the link with the shell's own link object. Nothing is resolved: the fields are read as
// the file holds them, without the shell going looking for a moved target.
std::optional<LinkAsTheShellSeesIt> read_with_the_shell(const fs::path& link_file) {
  const platform::ComScope com;  // as any program that reads links through the shell has it
  ComPtr<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(link.GetAddressOf()));
  ComPtr<IPersistFile> file;
  if (!hresult_failed(result)) {
    result = link.As(&file);
  }
  if (!hresult_failed(result)) {
    result = file->Load(link_file.c_str(), STGM_READ);
  }
  if (hresult_failed(result)) {
    ADD_FAILURE() << "the shell cannot load " << platform::shown(link_file) << ": "
                  << hresult_text(result);
    return std::nullopt;
  }

  // Paths of up to 32767 characters, and the terminator.
  constexpr int kCapacity = 32768;
  LinkAsTheShellSeesIt seen;
  std::wstring text(kCapacity, L'\0');
  const auto take = [&text] { return std::wstring(text.c_str()); };
  if (hresult_failed(result = link->GetPath(text.data(), kCapacity, nullptr, SLGP_RAWPATH))) {
    ADD_FAILURE() << "GetPath: " << hresult_text(result);
  }
  seen.target = take();
  text.assign(kCapacity, L'\0');
  if (hresult_failed(result = link->GetWorkingDirectory(text.data(), kCapacity))) {
    ADD_FAILURE() << "GetWorkingDirectory: " << hresult_text(result);
  }
  seen.working_folder = take();
  text.assign(kCapacity, L'\0');
  if (hresult_failed(result = link->GetIconLocation(text.data(), kCapacity, &seen.icon_index))) {
    ADD_FAILURE() << "GetIconLocation: " << hresult_text(result);
  }
  seen.icon = take();
  if (hresult_failed(result = link->GetShowCmd(&seen.show_command))) {
    ADD_FAILURE() << "GetShowCmd: " << hresult_text(result);
  }
  return seen;
}

// The path as the link's ANSI copy holds it, which names no other file: ASCII as it is, and a '?'
// (which no file name can hold) for each character beyond, a surrogate pair being one.
std::wstring ansi_copy(std::wstring_view path) {
  std::wstring copy;
  for (const wchar_t unit : path) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      continue;
    }
    copy.push_back(unit < 0x80 ? unit : L'?');
  }
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Shell links

TEST(ShellLinkWindowsTest, TheShellReadsBackTargetWorkingFolderAndIcon) {
  // Below the temporary folder.
  const fs::path targets[] = {
      "wickerloom-launcher.exe",
      fs::path("Wicker Loom") / "bin" / "wickerloom-launcher.exe",
      // é and 中: one in the ANSI code page of western systems, one in none of theirs.
      fs::path(u8"sp\u00fcl \u00e9 \u4e2d") / u8"wickerloom-launcher \u00e9.exe",
      // Beyond the first 65536 characters: a surrogate pair in UTF-16.
      fs::path(u8"yarn \U0001F9F6") / "wickerloom-launcher.exe",
  };
  for (const fs::path& relative : targets) {
    SCOPED_TRACE(platform::shown(relative));
    TempDir dir;
    const fs::path target = dir.path() / relative;
    fs::create_directories(target.parent_path());
    write_file(target, "MZ");
    const fs::path link = dir / "WickerLoom.lnk";

    const Result<void> written = write_shell_link(link, target);
    ASSERT_TRUE(written.has_value()) << written.error().chain();

    const std::optional<LinkAsTheShellSeesIt> seen = read_with_the_shell(link);
    ASSERT_TRUE(seen.has_value());
    if (test::running_under_wine()) {
      // Wine's shell reads only the ANSI copy of the local path and ignores the Unicode one that
      // Windows reads; so under Wine what is not ASCII comes back as the '?' of that copy.
      EXPECT_EQ(seen->target, ansi_copy(target.native()));
    } else {
      EXPECT_EQ(seen->target, target.native());
    }
    EXPECT_EQ(seen->working_folder, target.parent_path().native());
    EXPECT_EQ(seen->icon, target.native());
    EXPECT_EQ(seen->icon_index, 0);
    EXPECT_EQ(seen->show_command, SW_SHOWNORMAL);
  }
}

TEST(ShellLinkWindowsTest, BareFileNameLeavesTheWorkingFolderEmpty) {
  TempDir dir;
  write_file(dir / "wickerloom-launcher.exe", "MZ");
  const fs::path link = dir / "WickerLoom.lnk";
  {
    const platform::ScopedCurrentFolder inside(dir.path());
    const Result<void> written = write_shell_link(link, "wickerloom-launcher.exe");
    ASSERT_TRUE(written.has_value()) << written.error().chain();
  }

  const std::optional<LinkAsTheShellSeesIt> seen = read_with_the_shell(link);
  ASSERT_TRUE(seen.has_value());
  // The shell needs the whole path to find the target; the icon keeps the text handed in.
  EXPECT_EQ(seen->target, (dir / "wickerloom-launcher.exe").native());
  EXPECT_EQ(seen->working_folder, L"");
  EXPECT_EQ(seen->icon, L"wickerloom-launcher.exe");
}

// ---------------------------------------------------------------------------------------------
// create_shortcut on this host: a shell link in the user's own Start menu

// The entry create_shortcut makes is the user's real one, so the test only makes it where there
// is none, and removes what it made. All cases are in one test: tests run in parallel, and two
// of them would share the one entry.
class StartMenuEntry {
 public:
  StartMenuEntry() {
    if (const std::optional<fs::path> programs = test::known_folder(FOLDERID_Programs)) {
      path_ = *programs / "WickerLoom.lnk";
    }
  }
  StartMenuEntry(const StartMenuEntry&) = delete;
  StartMenuEntry& operator=(const StartMenuEntry&) = delete;
  ~StartMenuEntry() {
    if (!path_.empty() && !users_own_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  [[nodiscard]] const fs::path& path() const { return path_; }
  // Whether the user has an entry of their own, which a test must not touch.
  [[nodiscard]] bool is_the_users_own() {
    std::error_code error;
    users_own_ = fs::exists(path_, error) || error;
    return users_own_;
  }

 private:
  fs::path path_;
  bool users_own_ = true;
};

TEST(StartMenuEntryTest, IsTheShellLinkInTheShellsProgramsFolder) {
  StartMenuEntry entry;
  ASSERT_FALSE(entry.path().empty()) << "the shell knows no Programs folder";
  if (entry.is_the_users_own()) {
    GTEST_SKIP() << "this user has a WickerLoom entry of their own, which a test must not touch";
  }

  struct Case {
    const char* description;
    bool old_entry;
    bool target_exists;
  };
  const Case cases[] = {
      {"no entry before", false, true},
      {"an old entry is replaced", true, true},
      // A failure never leaves an entry pointing somewhere stale.
      {"a missing target removes the old entry and writes none", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    TempDir dir;
    const fs::path target = dir / "Wicker Loom" / "wickerloom-launcher.exe";
    fs::create_directories(target.parent_path());
    if (c.target_exists) {
      write_file(target, "MZ");
    }
    if (c.old_entry) {
      write_file(entry.path(), std::string(4096, 'x'));
    }

    const Result<void> created = create_shortcut(target);

    if (!c.target_exists) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().message(), platform::windows_error_text(ERROR_FILE_NOT_FOUND));
      EXPECT_FALSE(fs::exists(entry.path()));
      continue;
    }
    ASSERT_TRUE(created.has_value()) << created.error().chain();
    const std::optional<LinkAsTheShellSeesIt> seen = read_with_the_shell(entry.path());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->target, target.native());
    EXPECT_EQ(seen->working_folder, target.parent_path().native());
    EXPECT_EQ(seen->icon, target.native());
  }
}

}  // namespace
}  // namespace wickerloom
