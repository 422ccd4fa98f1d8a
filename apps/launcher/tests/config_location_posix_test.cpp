// Where the configuration lives on POSIX systems: below XDG_DATA_HOME, which a test can point at a
// folder of its own. The Windows folder is the user's real one, known to the system only.

#include <gtest/gtest.h>

#include "config/launcher_config.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

using test::read_file;
using test::TempDir;

constexpr LauncherConfig kDefaults{};

TEST(LauncherConfigFile, LivesInTheLocalApplicationDataFolder) {
  TempDir dir;
  const test::ScopedEnvironment data_home("XDG_DATA_HOME", dir.path().string());

  EXPECT_EQ(LauncherConfig::load(), kDefaults);
  const LauncherConfig accepted{true, 123, false};
  ASSERT_TRUE(accepted.save().has_value());
  EXPECT_EQ(read_file(dir / "WickerLoom/launcher_config.json"), accepted.to_json());
  EXPECT_EQ(LauncherConfig::load(), accepted);
}

}  // namespace
}  // namespace wickerloom
