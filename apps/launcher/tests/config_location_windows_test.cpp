// Where the settings live on Windows: the user's local application-data folder, which only the
// system knows; a test cannot point it elsewhere without changing the user's profile. So the test
// goes through the real lookup to the real file, and writes it only where the user has none:
// the settings of a real installation are never touched.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "config/launcher_config.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_system.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;

constexpr LauncherConfig kDefaults{};

// Removes the settings file a test wrote, and its folder when the test made that too.
class WrittenSettings {
 public:
  explicit WrittenSettings(fs::path file)
      : file_(std::move(file)), folder_existed_(fs::exists(file_.parent_path())) {}
  WrittenSettings(const WrittenSettings&) = delete;
  WrittenSettings& operator=(const WrittenSettings&) = delete;
  ~WrittenSettings() {
    std::error_code ignored;
    fs::remove(file_, ignored);
    if (!folder_existed_) {
      fs::remove(file_.parent_path(), ignored);
    }
  }

 private:
  fs::path file_;
  bool folder_existed_;
};

TEST(LauncherConfigFile, LivesInTheLocalApplicationDataFolder) {
  const std::optional<fs::path> local = test::known_folder(FOLDERID_LocalAppData);
  ASSERT_TRUE(local.has_value());
  const fs::path expected = *local / "WickerLoom" / "launcher_config.json";
  const Result<fs::path> file = launcher_config_file();
  ASSERT_TRUE(file.has_value()) << file.error().chain();
  EXPECT_EQ(file->native(), expected.native());
  // The folder that stays on this machine, not the one that roams with the user.
  const std::optional<std::wstring> variable = test::environment_variable(L"LOCALAPPDATA");
  ASSERT_TRUE(variable.has_value());
  EXPECT_EQ(file->native(), (fs::path(*variable) / "WickerLoom" / "launcher_config.json").native());

  std::error_code error;
  if (fs::exists(expected, error)) {
    GTEST_SKIP() << "this user has WickerLoom settings of their own, which a test must not touch";
  }
  const WrittenSettings written(expected);
  EXPECT_EQ(LauncherConfig::load(), kDefaults);
  const LauncherConfig accepted{true, 123, false};
  ASSERT_TRUE(accepted.save().has_value());
  EXPECT_EQ(read_file(expected), accepted.to_json());
  EXPECT_EQ(LauncherConfig::load(), accepted);
}

}  // namespace
}  // namespace wickerloom
