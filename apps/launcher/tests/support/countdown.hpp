#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace wickerloom::test {

// How long a threaded test waits for something that should happen at once before it gives up
// and fails. Far longer than any healthy run needs, even under ThreadSanitizer; it exists only
// so a broken build ends with a failure instead of hanging.
inline constexpr std::chrono::seconds kPatience{30};

// A latch whose waits give up: std::latch would turn a missing count-down into a hung test.
class Countdown {
 public:
  explicit Countdown(std::size_t count) : count_(count) {}

  // Notifies under the lock: a waiter that sees zero may destroy the countdown at once, so
  // nothing here may touch it after the lock is released.
  void count_down() {
    const std::lock_guard lock(mutex_);
    if (count_ > 0) {
      --count_;
    }
    done_.notify_all();
  }

  // Waits until the count reaches zero; false when `patience` ran out first.
  [[nodiscard]] bool wait(std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, patience, [&] { return count_ == 0; });
  }

  // Counts down, then waits for everyone else: a meeting point for tasks that must all be
  // running at the same time.
  [[nodiscard]] bool arrive_and_wait(std::chrono::milliseconds patience = kPatience) {
    count_down();
    return wait(patience);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t count_;
};

}  // namespace wickerloom::test
