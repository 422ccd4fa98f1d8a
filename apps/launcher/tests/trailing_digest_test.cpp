#include "download/trailing_digest.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integrity/sha256.hpp"

namespace wickerloom {
namespace {

std::vector<std::uint8_t> payload(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 2463534242U;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

// The hashing thread wakes only once a whole piece is waiting, so what matters is how the bytes
// arrive against that piece: less than one, exactly one, just over, many small steps, one leap.
TEST(TrailingDigestTest, HashesEveryByteHowEverTheyArrive) {
  constexpr std::size_t kKiB = 1024;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t step;  // bytes added per advance; 0 gives them all at once
  };
  const Case kCases[] = {
      {"nothing", 0, 0},
      {"one byte", 1, 0},
      {"under a piece in small steps", 100 * kKiB, 16 * kKiB},
      {"exactly a piece", 256 * kKiB, 0},
      {"a byte over a piece", 256 * kKiB + 1, 0},
      {"megabytes in network-sized steps", 5 * 1024 * kKiB + 123, 16 * kKiB},
      {"megabytes in one step", 5 * 1024 * kKiB + 123, 0},
      {"steps that straddle pieces", 3 * 1024 * kKiB, 100 * kKiB + 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = payload(c.size);
    const Result<std::string> expected = sha256_hex(bytes);
    ASSERT_TRUE(expected.has_value());

    Result<Sha256> hasher = Sha256::create();
    ASSERT_TRUE(hasher.has_value());
    TrailingDigest digest(std::move(*hasher));
    const std::size_t step = c.step == 0 ? c.size : c.step;
    for (std::size_t given = 0; given < c.size;) {
      given = std::min(c.size, given + step);
      digest.advance(bytes.data(), given);
    }
    const Result<std::string> actual = digest.finish();
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(*actual, *expected);
  }
}

// A download given up half-way destroys the digest without finishing it; the hashing thread must
// stop before the bytes it reads are gone.
TEST(TrailingDigestTest, GivingUpStopsTheHashingBeforeTheBytesGo) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto bytes = std::make_unique<std::vector<std::uint8_t>>(payload(4 * 1024 * 1024));
    Result<Sha256> hasher = Sha256::create();
    ASSERT_TRUE(hasher.has_value());
    {
      TrailingDigest digest(std::move(*hasher));
      digest.advance(bytes->data(), bytes->size() / 2);
      digest.advance(bytes->data(), bytes->size());
    }
    bytes.reset();
  }
}

}  // namespace
}  // namespace wickerloom
