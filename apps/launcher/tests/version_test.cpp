/*
 * Checks is_newer_version against tables of version pairs. Each test builds a constexpr array of
 * rows and passes it to expect_cases, which makes one call per row and compares the answer with
 * the row's flag. The answer is a plain bool, so a false row says "not newer" without telling
 * equal from older. Some candidates therefore need two rows to pin down how they are read.
 */
#include "release/version.hpp"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

struct VersionCase {
  std::string_view candidate;
  std::string_view current;
  bool newer;
};

// A template because every table is a std::array of its own length, and so of its own type.
void expect_cases(const auto& cases) {
  for (const VersionCase& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what names the failing pair. EXPECT_EQ does
    // not stop the loop, and later rows still run.
    SCOPED_TRACE(testing::Message()
                 << "candidate \"" << c.candidate << "\", current \"" << c.current << "\"");
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer);
  }
}

TEST(VersionTest, ComparesTriplesNumerically) {
  constexpr std::array cases{
      VersionCase{"1.2.3", "1.2.2", true},
      VersionCase{"1.2.3", "1.2.3", false},
      VersionCase{"1.2.2", "1.2.3", false},
      VersionCase{"1.10.0", "1.9.9", true},
      VersionCase{"1.9.9", "1.10.0", false},
      VersionCase{"2.0", "1.9.9", true},
      VersionCase{"1.3.0", "1.2.9", true},
      VersionCase{"0.9.9", "1.0.0", false},
      VersionCase{"4294967295.0.0", "4294967294.9.9", true},
      VersionCase{"0.0.4294967295", "0.1.0", false},
  };
  expect_cases(cases);
}

TEST(VersionTest, MissingAndExtraNumbers) {
  constexpr std::array cases{
      VersionCase{"1.2", "1.2.0", false},     VersionCase{"1.2.0", "1.2", false},
      VersionCase{"1.2.3.4", "1.2.3", false}, VersionCase{"1.2.3.9", "1.2.3.1", false},
      VersionCase{"1.2.3", "", true},         VersionCase{"", "0.0.0", false},
      VersionCase{"0.0.1", "0", true},        VersionCase{"1.2.3.", "1.2.3", false},
  };
  expect_cases(cases);
}

// Numbers after a dropped piece move up: 1.x.5 beats 1.4.0 but not 1.5.0, as 1.5.0 itself would.
TEST(VersionTest, PiecesThatAreNotNumbersAreDropped) {
  constexpr std::array cases{
      VersionCase{"v1.2.3", "1.2.3", true},      VersionCase{"v1.2.3", "2.3.0", false},
      VersionCase{"1.2.3-beta", "1.2.3", false}, VersionCase{"1.2.3-beta", "1.2.0", false},
      VersionCase{"1.2.3", "1.2.3-beta", true},  VersionCase{"1.x.5", "1.4.0", true},
      VersionCase{"1.x.5", "1.5.0", false},      VersionCase{"1.2.3 ", "1.2.3", false},
      VersionCase{"1.2.3 ", "1.2.0", false},     VersionCase{" 1.2.3", "2.3.0", false},
      VersionCase{"1..2", "1.0.2", true},        VersionCase{"1..2", "1.2.0", false},
      VersionCase{"1.-2.3", "1.3.0", false},     VersionCase{"1.+.3", "1.3.0", false},
      VersionCase{"1.-.3", "1.3.0", false},      VersionCase{"1.++2.3", "1.3.0", false},
      VersionCase{"1.+-2.3", "1.3.0", false},    VersionCase{"1.2+.3", "1.3.0", false},
      VersionCase{"1.\t2.3", "1.3.0", false},
  };
  expect_cases(cases);
}

// One leading plus is accepted, and leading zeros do not count towards the 32-bit limit, however
// many there are.
TEST(VersionTest, PlusSignAndLeadingZeros) {
  constexpr std::array cases{
      VersionCase{"+1.2.3", "1.2.3", false},
      VersionCase{"+1.2.4", "1.2.3", true},
      VersionCase{"1.+2.+4", "1.2.3", true},
      VersionCase{"007.0.1", "7.0.0", true},
      VersionCase{"007.0.0", "7.0.0", false},
      VersionCase{"1.00000000000000000000002.0", "1.1.9", true},
  };
  expect_cases(cases);
}

// A piece above the 32-bit range must be dropped, not wrapped or clamped: wrapping would let
// 4294967296 pass as 0 and 10000000000 as 1410065408.
TEST(VersionTest, PiecesAboveThirtyTwoBitsAreDropped) {
  // With its first piece dropped, 10000000000.1 acts as 1.0.0: newer than 0.9.9, not newer than
  // 1.0.0.
  constexpr std::array cases{
      VersionCase{"4294967296.0.0", "1.0.0", false},
      VersionCase{"4294967296.0.0", "0.0.0", false},
      VersionCase{"10000000000.1", "1.0.0", false},
      VersionCase{"10000000000.1", "0.9.9", true},
      VersionCase{"4294967295", "4294967294", true},
      VersionCase{"+4294967295", "4294967294", true},
      VersionCase{"04294967295", "4294967294", true},
      VersionCase{"99999999999999999999999.2", "1.0.0", true},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace wickerloom
