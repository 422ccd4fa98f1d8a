#include "download/speed_tracker.hpp"

#include <chrono>
#include <cstdint>
#include <numeric>

namespace wickerloom {

SpeedTracker::SpeedTracker(std::chrono::steady_clock::time_point created) : last_time_(created) {
  samples_.reserve(kPlainSamples);
}

double SpeedTracker::update(std::uint64_t total_bytes, std::chrono::steady_clock::time_point now) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;

  // A caller handing in an instant before the last sample must not produce a negative rate, so
  // such an instant counts as no time at all.
  auto span = std::chrono::duration_cast<nanoseconds>(now - last_time_);
  if (span < nanoseconds::zero()) {
    span = nanoseconds::zero();
  }
  const auto whole = std::chrono::duration_cast<seconds>(span);
  const double elapsed = static_cast<double>(whole.count()) +
                         static_cast<double>((span - whole).count()) / 1'000'000'000.0;

  // Progress messages arrive in bursts; a rate over a few milliseconds is mostly noise. Keeping
  // last_time_ untouched lets the next accepted sample cover the whole stretch.
  if (elapsed < 0.1) {
    return current_speed_;
  }

  // The total can go down when a run restarts; that reads as a stall, not as negative speed.
  const std::uint64_t gained = total_bytes > last_bytes_ ? total_bytes - last_bytes_ : 0;
  const double rate = static_cast<double>(gained) / elapsed;
  last_time_ = now;
  last_bytes_ = total_bytes;

  if (samples_.size() >= kPlainSamples) {
    current_speed_ = kSmoothing * rate + (1.0 - kSmoothing) * current_speed_;
  } else {
    samples_.push_back(rate);
    current_speed_ = std::accumulate(samples_.begin(), samples_.end(), 0.0) /
                     static_cast<double>(samples_.size());
  }
  return current_speed_;
}

}  // namespace wickerloom
