#include "download/byte_buffer.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes whose every position differs from its neighbours, so a piece written to the wrong place
// or twice shows.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

bool holds(const ByteBuffer& buffer, std::span<const std::uint8_t> expected) {
  return buffer.size() == expected.size() && std::ranges::equal(buffer.bytes(), expected);
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Small buffers commit as they fill; large ones have a thread commit ahead of them. Both must
// hold exactly what was appended, whatever the pieces, across moves, up to their capacity.
struct Case {
  std::string_view label;
  std::size_t capacity;
  std::size_t total;
  std::size_t piece;
};

class ByteBufferTest : public testing::TestWithParam<Case> {};

TEST_P(ByteBufferTest, HoldsWhatWasAppendedAcrossAMove) {
  const Case& c = GetParam();
  const Bytes content = pattern(c.total);
  ByteBuffer buffer(c.capacity);
  std::span<const std::uint8_t> rest(content);
  std::size_t appended = 0;
  while (!rest.empty()) {
    const auto piece = rest.first(std::min(c.piece, rest.size()));
    ASSERT_TRUE(buffer.append(piece)) << "after " << appended << " bytes";
    appended += piece.size();
    rest = rest.subspan(piece.size());
    if (appended >= c.total / 2 && appended - piece.size() < c.total / 2) {
      ByteBuffer moved(std::move(buffer));  // halfway: the committing thread goes with it
      buffer = std::move(moved);
    }
  }
  buffer.finish();
  EXPECT_TRUE(holds(buffer, content));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteBufferTest,
    testing::Values(Case{"small, one piece", 4096, 4096, 4096},
                    Case{"small, uneven pieces", 3 * kMiB, 3 * kMiB - 5, 16 * 1024 + 3},
                    Case{"large, network-sized pieces", 40 * kMiB, 40 * kMiB, 16 * 1024},
                    Case{"large, pieces across commit steps", 40 * kMiB, 37 * kMiB + 11,
                         3 * kMiB + 1},
                    Case{"large, stops early", 1024 * kMiB, 5 * kMiB, 512 * 1024}),
    [](const testing::TestParamInfo<Case>& tested) {
      std::string name;
      for (const char c : tested.param.label) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
          name += c;
        }
      }
      return name;
    });

TEST(ByteBufferLimitsTest, RefusesBytesPastItsCapacityAndKeepsWhatItHas) {
  for (const std::size_t capacity : {std::size_t{1000}, 24 * kMiB}) {
    SCOPED_TRACE(capacity);
    const Bytes content = pattern(capacity);
    ByteBuffer buffer(capacity);
    ASSERT_TRUE(buffer.append(std::span(content).first(capacity - 1)));
    const std::uint8_t two[2] = {1, 2};
    EXPECT_FALSE(buffer.append(two));
    ASSERT_TRUE(buffer.append(std::span(content).last(1)));
    EXPECT_TRUE(holds(buffer, content));
  }
}

TEST(ByteBufferLimitsTest, AppendsAfterFinishingStillLand) {
  const Bytes content = pattern(30 * kMiB);
  ByteBuffer buffer(64 * kMiB);
  ASSERT_TRUE(buffer.append(std::span(content).first(10 * kMiB + 1)));
  buffer.finish();
  ASSERT_TRUE(buffer.append(std::span(content).subspan(10 * kMiB + 1)));
  EXPECT_TRUE(holds(buffer, content));
}

TEST(ByteBufferLimitsTest, ABufferDroppedWhileFillingEndsItsThread) {
  // Under ThreadSanitizer (and in general) the committing thread must be gone before the
  // reservation it writes into is released.
  for (int round = 0; round < 20; ++round) {
    ByteBuffer buffer(256 * kMiB);
    const Bytes piece = pattern(64 * 1024);
    ASSERT_TRUE(buffer.append(piece));
  }
}

}  // namespace
}  // namespace wickerloom
