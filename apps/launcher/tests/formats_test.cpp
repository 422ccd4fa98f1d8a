#include "screens/formats.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

struct BytesCase {
  std::uint64_t bytes;
  std::string_view text;
};

void expect_bytes(const auto& cases) {
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    EXPECT_EQ(format_bytes(c.bytes), c.text);
  }
}

constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

TEST(FormatBytesTest, PicksUnitByThreshold) {
  constexpr std::array cases{
      BytesCase{0, "0 B"},
      BytesCase{1, "1 B"},
      BytesCase{1023, "1023 B"},
      BytesCase{1024, "1.0 KB"},
      BytesCase{1536, "1.5 KB"},
      BytesCase{1048576, "1.00 MB"},
      BytesCase{123456789, "117.74 MB"},
      BytesCase{1073741824, "1.00 GB"},
      BytesCase{5 * kTiB, "5120.00 GB"},
      BytesCase{std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
  };
  expect_bytes(cases);
}

// The unit is chosen before rounding, so a count just under the next unit stays in the
// smaller one.
TEST(FormatBytesTest, RoundingNeverChangesTheUnit) {
  constexpr std::array cases{
      BytesCase{1048575, "1024.0 KB"},
      BytesCase{1073741823, "1024.00 MB"},
  };
  expect_bytes(cases);
}

// Quotients that sit exactly halfway between two shown values round to the even one; anything
// off the tie rounds to the nearest.
TEST(FormatBytesTest, ExactTiesRoundToEven) {
  constexpr std::array cases{
      BytesCase{1280, "1.2 KB"},                     // 1.25
      BytesCase{1792, "1.8 KB"},                     // 1.75
      BytesCase{2304, "2.2 KB"},                     // 2.25
      BytesCase{1281, "1.3 KB"},                     // just above 1.25
      BytesCase{1179648, "1.12 MB"},                 // 1.125
      BytesCase{1441792, "1.38 MB"},                 // 1.375
      BytesCase{1703936, "1.62 MB"},                 // 1.625
      BytesCase{1966080, "1.88 MB"},                 // 1.875
      BytesCase{1187840, "1.13 MB"},                 // 1.1328125, past the tie
      BytesCase{1073741824 + 134217728, "1.12 GB"},  // 1.125
      BytesCase{1073741824 + 402653184, "1.38 GB"},  // 1.375
  };
  expect_bytes(cases);
}

struct EtaCase {
  double seconds;
  std::string_view text;
};

void expect_eta(const auto& cases) {
  for (const EtaCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s");
    EXPECT_EQ(format_eta(c.seconds), c.text);
  }
}

TEST(FormatEtaTest, SecondsBelowAMinute) {
  constexpr std::array cases{
      EtaCase{0.6, "1s"},
      EtaCase{1.0, "1s"},
      EtaCase{59.0, "59s"},
      EtaCase{59.2, "60s"},
  };
  expect_eta(cases);
}

TEST(FormatEtaTest, MinutesAndSeconds) {
  constexpr std::array cases{
      EtaCase{60.0, "1m 0s"},  EtaCase{61.5, "1m 2s"},     EtaCase{119.5, "1m 60s"},
      EtaCase{120.0, "2m 0s"}, EtaCase{3599.5, "59m 60s"},
  };
  expect_eta(cases);
}

TEST(FormatEtaTest, HoursAndMinutes) {
  constexpr std::array cases{
      EtaCase{3600.0, "1h 0m"},  EtaCase{3601.0, "1h 1m"},    EtaCase{5400.0, "1h 30m"},
      EtaCase{7199.0, "1h 60m"}, EtaCase{86399.0, "23h 60m"},
  };
  expect_eta(cases);
}

// Out of the range the progress screen ever shows; these pin the clamping to the unsigned
// 32-bit range instead of wrapping or undefined conversions.
TEST(FormatEtaTest, ClampsToUnsignedThirtyTwoBits) {
  constexpr std::array cases{
      EtaCase{0.0, "0s"},
      EtaCase{-0.0, "0s"},
      EtaCase{-0.5, "0s"},
      EtaCase{-1.0, "0s"},
      EtaCase{-1e300, "0s"},
      EtaCase{-std::numeric_limits<double>::infinity(), "0s"},
      EtaCase{1e20, "4294967295h 47m"},
      EtaCase{4294967295.0 * 3600.0, "4294967295h 0m"},
  };
  expect_eta(cases);
}

}  // namespace
}  // namespace wickerloom
