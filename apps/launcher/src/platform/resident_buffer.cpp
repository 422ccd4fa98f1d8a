#include <utility>

#include "platform/memory.hpp"

namespace wickerloom::platform {

std::optional<ResidentBuffer> ResidentBuffer::allocate(std::size_t size) noexcept {
  const std::size_t page = page_size();
  const std::size_t reserved = size == 0 ? page : (size + page - 1) / page * page;
  if (reserved < size) {
    return std::nullopt;
  }
  void* base = reserve_address_space(reserved);
  if (base == nullptr) {
    return std::nullopt;
  }
  if (!commit_pages(base, 0, reserved)) {
    release_address_space(base, reserved);
    return std::nullopt;
  }
  return ResidentBuffer(static_cast<std::uint8_t*>(base), size, reserved);
}

ResidentBuffer::ResidentBuffer(ResidentBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

ResidentBuffer& ResidentBuffer::operator=(ResidentBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) {
      release_address_space(data_, reserved_);
    }
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

ResidentBuffer::~ResidentBuffer() {
  if (data_ != nullptr) {
    release_address_space(data_, reserved_);
  }
}

}  // namespace wickerloom::platform
