#include "download/byte_buffer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/memory.hpp"

namespace wickerloom {
namespace {

// Commits come in whole large pages, which systems that have them can then use.
constexpr std::size_t kCommitStep = std::size_t{2} << 20;

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Making pages costs the system more than receiving the bytes written into them does (on the
// virtual machines we measured, zeroing a fresh page took twice as long as decrypting it), and
// done on the receiving thread it stalls the transfer. Buffers that may pass this size get a
// thread that commits ahead of them instead; smaller ones are not worth a thread.
constexpr std::size_t kCommitAheadFrom = std::size_t{16} << 20;
// How far the committing thread runs ahead of the bytes: a few tenths of a second of a fast
// link, so it never falls behind, and little memory held for a download that stops early.
constexpr std::size_t kCommitAhead = std::size_t{16} << 20;
// A step of large pages normally takes a fraction of a millisecond, and some milliseconds when the
// system compacts memory to find them, which the thread committing ahead absorbs; one this slow
// is the compaction that stalled whole downloads for half a second. Small pages are not free
// either: on the virtual machines we measured, the first write to each of them after it was made
// cost 6 us, and a download that switched at the first step of 4 ms spent twice the CPU time.
constexpr std::chrono::milliseconds kSlowStep{50};

}  // namespace

// Commits the reservation step by step up to `wanted`, which the appending thread moves forward;
// `committed` tells that thread how far it may write. A mutex and condition variables rather than
// atomic waits: with those, the MinGW build (GCC 12, whose atomic waits have no futex to use
// there) missed a wake-up under Wine and left a buffer's destructor waiting for ever. The lock is
// taken once per step.
class ByteBuffer::Committer {
 public:
  Committer(std::uint8_t* data, std::size_t reserved) : data_(data), reserved_(reserved) {}

  [[nodiscard]] bool start() noexcept {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the appending thread commits for itself
    }
  }

  void stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wanted_changed_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Asks for [0, bytes) to be committed, with room to spare, and waits until it is; false when
  // the system refused the memory.
  [[nodiscard]] bool await(std::size_t bytes) noexcept {
    const std::size_t ahead = std::min(reserved_, bytes + kCommitAhead);
    std::unique_lock lock(mutex_);
    if (wanted_ < ahead) {
      wanted_ = ahead;
      wanted_changed_.notify_one();
    }
    committed_changed_.wait(lock, [&] { return failed_ || committed_ >= bytes; });
    return !failed_;
  }

  // How far the buffer may be written without asking; 0 after a refusal.
  [[nodiscard]] std::size_t committed() const noexcept {
    const std::lock_guard lock(mutex_);
    return failed_ ? 0 : committed_;
  }

 private:
  void run() noexcept {
    std::unique_lock lock(mutex_);
    while (true) {
      wanted_changed_.wait(lock,
                           [&] { return stopping_ || committed_ < std::min(wanted_, reserved_); });
      if (stopping_) {
        return;
      }
      const std::size_t from = committed_;
      const std::size_t step = std::min(kCommitStep, reserved_ - from);
      lock.unlock();  // the appending thread reads how far it may go meanwhile
      const auto started = std::chrono::steady_clock::now();
      const bool made = platform::commit_pages(data_, from, step);
      if (large_pages_ && std::chrono::steady_clock::now() - started > kSlowStep) {
        // The system is compacting memory to find large pages, which stalled whole downloads
        // for half a second: small pages for the rest, which never wait for that.
        platform::advise_small_pages(data_ + from + step, reserved_ - from - step);
        large_pages_ = false;
      }
      lock.lock();
      if (!made) {
        failed_ = true;
        committed_changed_.notify_one();
        return;
      }
      committed_ = from + step;
      committed_changed_.notify_one();
    }
  }

  std::uint8_t* const data_;
  const std::size_t reserved_;
  mutable std::mutex mutex_;
  std::condition_variable wanted_changed_;
  std::condition_variable committed_changed_;
  std::size_t wanted_ = 0;
  std::size_t committed_ = 0;  // only the committing thread moves it
  bool failed_ = false;        // the system refused a commit; nothing more is made
  bool stopping_ = false;
  bool large_pages_ = true;  // the committing thread's own
  std::thread thread_;
};

void ByteBuffer::CommitterStop::operator()(Committer* committer) const noexcept {
  committer->stop();
  delete committer;
}

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) : capacity_(bytes.size()) {
  if (!append(bytes)) {
    throw std::bad_alloc();
  }
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      capacity_(std::exchange(other.capacity_, kDefaultCapacity)),
      reserved_(std::exchange(other.reserved_, 0)),
      committer_(std::move(other.committer_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    committed_ = std::exchange(other.committed_, 0);
    capacity_ = std::exchange(other.capacity_, kDefaultCapacity);
    reserved_ = std::exchange(other.reserved_, 0);
    committer_ = std::move(other.committer_);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  committer_.reset();  // the thread writes into the reservation; it ends before that goes
  if (data_ != nullptr) {
    platform::release_address_space(data_, reserved_);
  }
}

bool ByteBuffer::append(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) {
    return true;
  }
  if (bytes.size() > capacity_ - size_) {
    return false;
  }
  if (data_ == nullptr) {
    const std::size_t reservation =
        round_up(round_up(capacity_, kCommitStep), platform::page_size());
    data_ = static_cast<std::uint8_t*>(platform::reserve_address_space(reservation));
    if (data_ == nullptr) {
      return false;
    }
    reserved_ = reservation;
    if (reservation >= kCommitAheadFrom) {
      auto* committer = new (std::nothrow) Committer(data_, reserved_);
      if (committer != nullptr && committer->start()) {
        committer_.reset(committer);
      } else {
        delete committer;
      }
    }
  }
  const std::size_t needed = size_ + bytes.size();
  if (needed > committed_) {
    if (!(committer_ ? wait_for_committer(needed) : commit_in_step(needed))) {
      return false;
    }
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
  return true;
}

bool ByteBuffer::wait_for_committer(std::size_t needed) noexcept {
  if (!committer_->await(needed)) {
    return false;
  }
  committed_ = committer_->committed();
  return true;
}

bool ByteBuffer::commit_in_step(std::size_t needed) noexcept {
  // Growing by an eighth keeps the number of commits logarithmic while the memory held beyond
  // the contents stays small; the buffer never moves, so growth copies nothing.
  const std::size_t wanted = std::max(needed, committed_ + committed_ / 8);
  const std::size_t target =
      std::min(round_up(round_up(wanted, kCommitStep), platform::page_size()), reserved_);
  if (!platform::commit_pages(data_, committed_, target - committed_)) {
    return false;
  }
  committed_ = target;
  return true;
}

void ByteBuffer::finish() noexcept {
  if (committer_) {
    // At least this much; a step the thread makes meanwhile is only committed again if more
    // bytes come after all, which the system takes as a no-op.
    committed_ = committer_->committed();
    committer_.reset();
  }
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
  return std::ranges::equal(a.bytes(), b.bytes());
}

}  // namespace wickerloom
