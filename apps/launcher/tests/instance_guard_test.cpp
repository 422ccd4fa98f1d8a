#include "platform/instance_guard.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using platform::InstanceGuard;
using test::eventually;
using test::TempDir;
using test::write_file;

std::unique_ptr<InstanceGuard> take(const fs::path& folder) {
  auto guard = InstanceGuard::take(folder);
  EXPECT_TRUE(guard.has_value()) << guard.error().chain();
  return guard ? std::move(*guard) : nullptr;
}

// A second taker in this process, the folder named as the first named it or otherwise.
TEST(InstanceGuardTest, ASecondTakerIsRefusedOnlyForTheSameFolderWhileTheFirstHoldsIt) {
  struct Case {
    const char* what;
    fs::path second;  // relative to the temporary folder
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the same folder", "install", true},
      {"the same folder with a trailing separator", fs::path("install") / "", true},
      {"the same folder through a detour", fs::path("install") / ".." / "install", true},
      {"another folder", "other", false},
      {"a folder inside it", fs::path("install") / "inner", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    std::unique_ptr<InstanceGuard> first = take(dir / "install");
    ASSERT_NE(first, nullptr);
    std::unique_ptr<InstanceGuard> second = take(dir.path() / c.second);
    EXPECT_EQ(second == nullptr, c.refused);
    second.reset();
    first.reset();
    EXPECT_NE(take(dir.path() / c.second), nullptr) << "free again once the first let go";
  }
}

TEST(InstanceGuardTest, AMissingInstallFolderIsNoObstacle) {
  const TempDir dir;
  EXPECT_NE(take(dir / "not" / "there" / "yet"), nullptr);
}

// Across processes: a helper program takes the guard of its working folder and reports.
TEST(InstanceGuardTest, AnotherProcessIsRefusedWhileOneHoldsTheGuardAndLetInOnceItEnds) {
  const TempDir dir;
  write_file(dir / "hold", "");
  ASSERT_TRUE(platform::start_process(WICKERLOOM_INSTANCE_GUARD_PROGRAM, dir.path()).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "taken"); }));
  EXPECT_EQ(take(dir.path()), nullptr) << "the helper holds it";
  fs::remove(dir / "hold");
  EXPECT_TRUE(eventually([&] { return take(dir.path()) != nullptr; })) << "its end lets it go";
  fs::remove(dir / "taken");

  std::unique_ptr<InstanceGuard> held = take(dir.path());
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(platform::start_process(WICKERLOOM_INSTANCE_GUARD_PROGRAM, dir.path()).has_value());
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "refused"); }));
  EXPECT_FALSE(fs::exists(dir / "taken"));
}

// The launcher lets go of the guard and then starts the client, which may ask for an update at
// once: a client that had inherited the guard would keep every later launcher out.
TEST(InstanceGuardTest, AProgramStartedWhileTheGuardIsHeldDoesNotKeepIt) {
  const TempDir dir;
  std::unique_ptr<InstanceGuard> held = take(dir.path());
  ASSERT_NE(held, nullptr);
  fs::copy_file(WICKERLOOM_WAITING_PROGRAM, dir / "client.exe");
  write_file(dir / "hold", "");
  ASSERT_TRUE(platform::start_process(dir / "client.exe", dir.path()).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started"); }));
  held.reset();
  EXPECT_NE(take(dir.path()), nullptr) << "the started program holds nothing";
  fs::remove(dir / "hold");
  // Windows keeps the running program's file; the folder goes once it has ended.
  EXPECT_TRUE(eventually([&] {
    std::error_code error;
    fs::remove(dir / "client.exe", error);
    return !error;
  }));
}

}  // namespace
}  // namespace wickerloom
