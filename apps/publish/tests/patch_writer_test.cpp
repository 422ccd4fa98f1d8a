// Client patches from both ends: made by the publisher, applied by the launcher's reader.
#include "patch_writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/client_patch.hpp"

namespace wickerloom::publish {
namespace {

// Bytes that do not compress on their own, so only the reference can make the patch small.
std::string noise(std::size_t size, std::uint32_t seed) {
  // A linear congruential generator: the same seed gives the same bytes on every run. The top byte
  // of the state is taken because the low bits of such a generator repeat after short cycles.
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525U + 1013904223U;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// What the launcher's reader makes of `patch`, gathered from its pieces.
Result<std::vector<std::uint8_t>> applied(std::span<const std::uint8_t> patch,
                                          const std::vector<std::uint8_t>& reference,
                                          std::size_t max_output = kMaxDecodedClient) {
  std::vector<std::uint8_t> client;
  // The reader hands the client over in pieces, which are appended in the order they come. On a
  // failure the pieces gathered so far are dropped with the vector.
  auto made = apply_client_patch(
      patch, reference,
      [&](std::span<const std::uint8_t> piece) -> Result<void> {
        client.insert(client.end(), piece.begin(), piece.end());
        return {};
      },
      max_output);
  if (!made) {
    return std::unexpected(std::move(made.error()));
  }
  return client;
}

class ClientPatchTest : public ::testing::Test {
 protected:
  // A release whose client moved a block, changed a little and grew: what a rebuild does.
  const std::string earlier_ = noise(3 << 20, 1);
  // The last 2 MiB come first, then 4096 new bytes, the first 1 MiB and 8 more bytes: 3149832 in
  // all, of which only 4104 are new.
  const std::string executable_ =
      earlier_.substr(1 << 20) + noise(4096, 2) + earlier_.substr(0, 1 << 20) + "new tail";
};

TEST_F(ClientPatchTest, MakesTheNewClientFromTheEarlierOneInFewBytes) {
  const auto patch = client_patch("the patch", earlier_, executable_);
  ASSERT_TRUE(patch.has_value()) << patch.error().chain();
  // A hundredth of the client is 31498 bytes. The 4104 new bytes fit in that easily, but a patch
  // that missed one of the moved blocks would carry at least 1 MiB of noise.
  EXPECT_LT(patch->size(), executable_.size() / 100) << "the shared bytes were not found";
  const auto made = applied(*patch, bytes(earlier_));
  ASSERT_TRUE(made.has_value()) << made.error().chain();
  EXPECT_EQ(*made, bytes(executable_));
}

TEST_F(ClientPatchTest, AppliesToNothingButItsOwnReference) {
  const auto patch = client_patch("the patch", earlier_, executable_);
  ASSERT_TRUE(patch.has_value()) << patch.error().chain();
  std::string changed = earlier_;
  // Flips the lowest bit of one byte in the middle and leaves the length alone, so only the
  // contents can give the wrong reference away.
  changed[changed.size() / 2] ^= 1;
  std::vector<std::uint8_t> truncated = *patch;
  truncated.resize(truncated.size() - 1);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> patch;
    std::string reference;
    std::size_t max_output;
    std::string message;
  };
  // Each row spoils one thing and leaves the others as in the passing test. The limit in the last
  // row is one byte below the client's size, the nearest value that must fail.
  const Case kCases[] = {
      {"one byte of the reference changed", *patch, changed, kMaxDecodedClient,
       "Failed to apply the client patch: caused by: "},
      {"no reference", *patch, "", kMaxDecodedClient,
       "Failed to apply the client patch: caused by: "},
      {"a patch cut short", truncated, earlier_, kMaxDecodedClient,
       "Failed to apply the client patch: caused by: The patch is not exactly one zstd frame"},
      {"no patch at all",
       {},
       earlier_,
       kMaxDecodedClient,
       "Failed to apply the client patch: caused by: The patch is not a zstd frame"},
      {"a client larger than allowed", *patch, earlier_, executable_.size() - 1,
       "Failed to apply the client patch: larger than " + std::to_string(executable_.size() - 1) +
           " bytes once decoded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto made = applied(c.patch, bytes(c.reference), c.max_output);
    ASSERT_FALSE(made.has_value());
    // Only the start is compared, because what follows may be the wording of the decompression
    // library.
    EXPECT_TRUE(made.error().chain().starts_with(c.message)) << made.error().chain();
  }
}

}  // namespace
}  // namespace wickerloom::publish
