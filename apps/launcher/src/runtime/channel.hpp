#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wickerloom {

// An unbounded channel from any number of threads to one reader: the way a background download
// run talks to the UI thread. Values come out in the order their sends happened, and they are
// moved through, never copied, so a whole downloaded body crosses without a second buffer.
//
// Senders are shared by copying; the channel closes when the last copy is gone. The reader only
// ever polls, so nothing here blocks beyond the short lock around the queue.

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  // Counted by hand rather than through the shared_ptr, which the receiver holds as well.
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      const std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  // One assignment for copies and moves: the old channel, if any, loses this sender when the
  // parameter goes out of scope.
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value` and returns at once. Once the receiver is gone nobody can read the value, so
  // it is dropped here; the sending side has no use for knowing.
  void send(T value) const {
    if (!state_) {
      return;
    }
    const std::lock_guard lock(state_->mutex);
    if (state_->receiver_alive) {
      state_->queue.push_back(std::move(value));
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() noexcept {
    if (state_) {
      const std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value, or nothing when none is queued right now. Never waits for a sender.
  std::optional<T> try_recv() {
    if (!state_) {
      return std::nullopt;
    }
    const std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::nullopt;
    }
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  // True once every sender is gone and every queued value has been taken: nothing can arrive
  // any more.
  [[nodiscard]] bool closed() const {
    if (!state_) {
      return true;
    }
    const std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) {
      return;
    }
    // Values nobody will read are freed now, not when the last sender happens to go, which for a
    // long download run could be much later. They are destroyed outside the lock so a value
    // owning a sender of this same channel cannot deadlock.
    std::deque<T> unread;
    {
      const std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      unread.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A fresh open channel: one sender (copy it for more) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace wickerloom
