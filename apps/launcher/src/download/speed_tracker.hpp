#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace wickerloom {

// Estimates the transfer rate from the growing total of downloaded bytes: the first five
// accepted samples are averaged plainly, later ones feed an exponential moving average.
class SpeedTracker {
 public:
  explicit SpeedTracker(std::chrono::steady_clock::time_point created);
  SpeedTracker() : SpeedTracker(std::chrono::steady_clock::now()) {}

  // Takes the cumulative byte count at `now` into account and returns the estimate in bytes per
  // second. Samples closer than 0.1 s to the last accepted one leave everything unchanged.
  double update(std::uint64_t total_bytes, std::chrono::steady_clock::time_point now);
  double update(std::uint64_t total_bytes) {
    return update(total_bytes, std::chrono::steady_clock::now());
  }

  [[nodiscard]] double current_speed() const noexcept { return current_speed_; }

 private:
  static constexpr std::size_t kPlainSamples = 5;
  static constexpr double kSmoothing = 0.2;

  std::vector<double> samples_;
  std::chrono::steady_clock::time_point last_time_;
  std::uint64_t last_bytes_ = 0;
  double current_speed_ = 0.0;
};

}  // namespace wickerloom
