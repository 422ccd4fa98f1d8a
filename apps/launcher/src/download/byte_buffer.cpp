#include "download/byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.hpp"

namespace wickerloom {
namespace {

// Commits come in whole large pages, which systems that have them can then use.
constexpr std::size_t kCommitStep = std::size_t{2} << 20;

std::size_t round_up(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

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
      reserved_(std::exchange(other.reserved_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBuffer old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    committed_ = std::exchange(other.committed_, 0);
    capacity_ = std::exchange(other.capacity_, kDefaultCapacity);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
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
  }
  if (size_ + bytes.size() > committed_) {
    // Growing by an eighth keeps the number of commits logarithmic while the memory held beyond
    // the contents stays small; the buffer never moves, so growth copies nothing.
    const std::size_t wanted = std::max(size_ + bytes.size(), committed_ + committed_ / 8);
    const std::size_t target =
        std::min(round_up(round_up(wanted, kCommitStep), platform::page_size()), reserved_);
    if (!platform::commit_pages(data_, committed_, target - committed_)) {
      return false;
    }
    committed_ = target;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
  return std::ranges::equal(a.bytes(), b.bytes());
}

}  // namespace wickerloom
