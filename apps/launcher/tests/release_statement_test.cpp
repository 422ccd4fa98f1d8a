// The release statement's times: the one form the publisher writes and the launcher reads.
#include "release/release_statement.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

TEST(ReleaseStatementTimeTest, ReadsOnlyRealUtcTimesInTheOneForm) {
  using namespace std::chrono;
  const auto time = parse_utc_time("2028-02-29T23:59:58Z");
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(*time, sys_days(year(2028) / February / 29) + hours(23) + minutes(59) + seconds(58));
  EXPECT_EQ(format_utc_time(*time), "2028-02-29T23:59:58Z");
  // Fractions of a second are dropped, not rounded: 58.999 still prints 58.
  EXPECT_EQ(format_utc_time(*time + milliseconds(999)), "2028-02-29T23:59:58Z");
  // Besides dates and hours that do not exist, such as 29 February 2027 or 24:00, the list holds
  // near misses of the form: a space for the T, no Z, a one-digit month, a sign in the year, an
  // offset.
  for (const std::string bad :
       {"2027-02-29T00:00:00Z", "2028-13-01T00:00:00Z", "2028-01-01T24:00:00Z",
        "2028-01-01T00:60:00Z", "2028-01-01 00:00:00Z", "2028-01-01T00:00:00",
        "2028-1-01T00:00:00Z", "+028-01-01T00:00:00Z", "2028-01-01T00:00:00+01:00", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_utc_time(bad).has_value());
  }
}

}  // namespace
}  // namespace wickerloom
