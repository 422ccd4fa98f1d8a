#include "download/speed_tracker.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// All instants are built from a fixed origin so the tests never depend on the real clock.
constexpr Clock::time_point kStart{};

Clock::time_point at(Clock::duration since_start) {
  return kStart + since_start;
}

struct Step {
  std::uint64_t total_bytes;
  Clock::duration when;
  double expected_speed;
};

void run_steps(SpeedTracker& tracker, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << step.total_bytes << " bytes at "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(step.when).count()
                 << " ms");
    EXPECT_DOUBLE_EQ(tracker.update(step.total_bytes, at(step.when)), step.expected_speed);
    EXPECT_DOUBLE_EQ(tracker.current_speed(), step.expected_speed);
  }
}

TEST(SpeedTrackerTest, StartsAtZero) {
  const SpeedTracker tracker(at(0s));
  EXPECT_EQ(tracker.current_speed(), 0.0);
}

// The first sample spans everything since the tracker was made; a sample closer than 0.1 s to
// the last accepted one changes nothing, so the next one is measured from 5.0 s with the
// byte count of 5.0 s.
TEST(SpeedTrackerTest, AveragesFirstSamplesAndIgnoresTooCloseOnes) {
  SpeedTracker tracker(at(0s));
  run_steps(tracker, {
                         {1'000'000, 5s, 200'000.0},
                         {1'100'000, 5050ms, 200'000.0},
                         {1'500'000, 5500ms, 600'000.0},
                     });
}

TEST(SpeedTrackerTest, AcceptsASampleExactlyATenthOfASecondLater) {
  SpeedTracker tracker(at(0s));
  run_steps(tracker, {
                         {0, 99ms, 0.0},
                         {100, 100ms, 1000.0},
                         {200, 199'999'999ns, 1000.0},
                         {300, 200ms, 1500.0},
                     });
}

TEST(SpeedTrackerTest, SwitchesToMovingAverageAfterFiveSamples) {
  SpeedTracker tracker(at(0s));
  run_steps(tracker, {
                         {100, 1s, 100.0},
                         {300, 2s, 150.0},
                         {600, 3s, 200.0},
                         {1000, 4s, 250.0},
                         {1500, 5s, 300.0},
                         {2300, 6s, 400.0},
                         // Still the moving average: the plain mean of six rates would be 1300/3.
                         {2300, 7s, 320.0},
                         {3300, 9s, 356.0},
                     });
}

TEST(SpeedTrackerTest, FallingByteCountGivesZeroRate) {
  SpeedTracker tracker(at(0s));
  run_steps(tracker, {
                         {1000, 1s, 1000.0},
                         {400, 2s, 500.0},
                         // Counted from the lowered total, not from the earlier peak.
                         {1400, 3s, 2000.0 / 3.0},
                     });
}

TEST(SpeedTrackerTest, InstantBeforeLastSampleChangesNothing) {
  SpeedTracker tracker(at(10s));
  run_steps(tracker, {
                         {5000, 5s, 0.0},
                         {1000, 11s, 1000.0},
                         {9000, 10s, 1000.0},
                         {3000, 12s, 1500.0},
                     });
}

TEST(SpeedTrackerTest, FractionalSecondsCount) {
  SpeedTracker tracker(at(0s));
  run_steps(tracker, {
                         {3000, 1500ms, 2000.0},
                         {3750, 2250ms, 1500.0},
                     });
}

}  // namespace
}  // namespace wickerloom
