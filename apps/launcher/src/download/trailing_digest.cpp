#include "download/trailing_digest.hpp"

#include <algorithm>
#include <system_error>

namespace wickerloom {
namespace {

// Large enough that locking costs nothing next to hashing, small enough to stay in the cache
// the receiving thread just wrote.
constexpr std::size_t kPiece = std::size_t{256} << 10;

}  // namespace

TrailingDigest::~TrailingDigest() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  more_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void TrailingDigest::advance(const std::uint8_t* data, std::size_t size) noexcept {
  if (!threaded_) {
    hasher_.update({data + available_, size - available_});
    available_ = size;
    return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      threaded_ = false;
      data_ = data;
      advance(data, size);
      return;
    }
  }
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    data_ = data;
    available_ = size;
    wake = waiting_ && available_ - hashed_ >= kPiece;
  }
  // Waking the hashing thread for every few kilobytes the network hands over would cost more
  // than the hashing: it is woken once a whole piece is waiting, and only if it sleeps.
  if (wake) {
    more_.notify_one();
  }
}

void TrailingDigest::run() noexcept {
  std::unique_lock lock(mutex_);
  while (true) {
    waiting_ = true;
    more_.wait(lock, [&] { return abandoned_ || finishing_ || available_ - hashed_ >= kPiece; });
    waiting_ = false;
    if (abandoned_ || available_ == hashed_) {
      return;  // given up, or finishing with everything hashed
    }
    const std::uint8_t* from = data_ + hashed_;
    const std::size_t size = std::min(kPiece, available_ - hashed_);
    lock.unlock();
    hasher_.update({from, size});
    lock.lock();
    hashed_ += size;
  }
}

Result<std::string> TrailingDigest::finish() {
  if (threaded_ && thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    more_.notify_one();
    thread_.join();
  }
  return hasher_.hex_digest();
}

}  // namespace wickerloom
