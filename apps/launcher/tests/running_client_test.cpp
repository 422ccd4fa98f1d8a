#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "install/installation.hpp"
#include "platform/process.hpp"
#include "platform/temporary_names.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_frame.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<fs::path> set_aside(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto parsed = platform::temporary_names::parse(entry.path().filename().string());
    if (parsed && entry.path().filename().string().starts_with("client.exe~")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Windows refuses to replace or delete the file of a running program, and lets it be renamed.
// An update that arrives while the old client still runs must install all the same; the old file
// waits aside until the program is gone.
TEST(RunningClientTest, ANewClientTakesThePlaceOfOneThatIsStillRunning) {
  TempDir dir;
  fs::copy_file(WICKERLOOM_WAITING_PROGRAM, dir / "client.exe");
  write_file(dir / "client_version.txt", "1.0.0");
  write_file(dir / "hold", "");
  ASSERT_TRUE(platform::start_process(dir / "client.exe", dir.path()).has_value());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "started"); }));

  const std::string payload = test::zstd_compressed("the new client");
  const auto installed = install_client(
      dir.path(), std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
      "1.1.0");
  ASSERT_TRUE(installed.has_value()) << installed.error().chain();
  EXPECT_EQ(read_file(dir / "client.exe"), "the new client");
  EXPECT_EQ(read_file(dir / "client_version.txt"), "1.1.0");

  fs::remove(dir / "hold");
  // Where the system kept the old file (still in use when the install ended), it goes once the
  // program has ended; on systems that let it be deleted at once, nothing is left.
  for (const fs::path& aside : set_aside(dir.path())) {
    EXPECT_TRUE(eventually([&] {
      std::error_code error;
      return fs::remove(aside, error) && !error;
    })) << aside;
  }
}

}  // namespace
}  // namespace wickerloom
