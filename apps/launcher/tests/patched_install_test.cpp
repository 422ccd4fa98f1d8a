// Installing a client from a patch against the installed one: the new client in place, or the
// installed one left exactly as it was.
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "install/installation.hpp"
#include "integrity/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_frame.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Larger than one decoded piece, so the new client reaches its file in more than one write.
std::string client_text(char seed, std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = static_cast<unsigned char>(seed);
  for (char& byte : text) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 23);
  }
  return text;
}

class PatchedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "client.exe", earlier_);
    write_file(dir_ / "client_version.txt", "1.0.0");
  }

  const std::string earlier_ = client_text('a', 6 << 20);
  const std::string executable_ = earlier_.substr(1 << 20) + "a change" + earlier_.substr(0, 4096);
  const std::string patch_ = test::zstd_patch(earlier_, executable_);
  const std::string digest_ = *sha256_hex(bytes(executable_));
  TempDir dir_;
};

TEST_F(PatchedInstallTest, PutsTheClientThePatchMakesInPlace) {
  ASSERT_LT(patch_.size(), 4096U);
  const auto installed = install_patched_client(dir_.path(), bytes(patch_), digest_, "1.1.0");
  ASSERT_TRUE(installed.has_value()) << installed.error().chain();
  EXPECT_FALSE(installed->unusable.has_value()) << installed->unusable->chain();
  EXPECT_TRUE(read_file(dir_ / "client.exe") == executable_);
  EXPECT_EQ(read_file(dir_ / "client_version.txt"), "1.1.0");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"client.exe", "client_version.txt"}));
}

TEST_F(PatchedInstallTest, AnyFailureLeavesTheInstalledClientAsItWas) {
  std::string changed = earlier_;
  changed[changed.size() / 2] ^= 1;
  struct Case {
    std::string name;
    std::string installed;  // empty: no client installed
    std::string patch;
    std::string digest;
    std::string message;
  };
  const Case kCases[] = {
      {"a digest the made client does not have", earlier_, patch_, std::string(64, '0'),
       "The patched client is not the one the release names"},
      {"an installed client the patch was not made from", changed, patch_, digest_,
       "Failed to apply the client patch: caused by: "},
      {"a damaged patch", earlier_, patch_.substr(0, patch_.size() / 2), digest_,
       "Failed to apply the client patch: caused by: "},
      {"no installed client", "", patch_, digest_, "Cannot read "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> before{"client_version.txt"};
    if (c.installed.empty()) {
      fs::remove(dir_ / "client.exe");
    } else {
      write_file(dir_ / "client.exe", c.installed);
      before.insert("client.exe");
    }
    const auto installed = install_patched_client(dir_.path(), bytes(c.patch), c.digest, "1.1.0");
    // Each is the patch's fault, which the whole client cures: never an installation failure.
    ASSERT_TRUE(installed.has_value()) << installed.error().chain();
    ASSERT_TRUE(installed->unusable.has_value());
    EXPECT_TRUE(installed->unusable->chain().starts_with(c.message))
        << installed->unusable->chain();
    if (!c.installed.empty()) {
      EXPECT_TRUE(read_file(dir_ / "client.exe") == c.installed);
    }
    EXPECT_EQ(read_file(dir_ / "client_version.txt"), "1.0.0");
    EXPECT_EQ(names_in(dir_.path()), before) << "a staging folder or file was left behind";
  }
}

// A patch that makes the right client while the files cannot be put in place is an installation
// failure: taken for a bad patch, it would send the launcher after the whole client, which the
// same folder refuses the same way.
TEST_F(PatchedInstallTest, AFailedSwapIsAnInstallationFailureNotAnUnusablePatch) {
  // A folder with something in it where the marker goes: the commit of the swap cannot be made.
  fs::remove(dir_ / "client_version.txt");
  fs::create_directories(dir_ / "client_version.txt" / "in the way");
  const auto installed = install_patched_client(dir_.path(), bytes(patch_), digest_, "1.1.0");
  ASSERT_FALSE(installed.has_value()) << "taken for an unusable patch";
  EXPECT_TRUE(read_file(dir_ / "client.exe") == earlier_);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"client.exe", "client_version.txt"}));
}

}  // namespace
}  // namespace wickerloom
