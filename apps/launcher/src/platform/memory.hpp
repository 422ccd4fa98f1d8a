#pragma once

// Address space for one growing buffer: reserved whole up front, so the buffer never moves, and
// made usable (committed) piece by piece as it fills. Nothing is copied as it grows, and memory
// not yet committed costs nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wickerloom::platform {

void* reserve_address_space(std::size_t bytes) noexcept;  // nullptr when refused
// Makes [offset, offset + bytes) of a reservation usable; both page-aligned. Where the system
// allows it the pages are made resident at once, which is much cheaper than faulting them in
// one by one while the buffer fills.
bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept;
void release_address_space(void* reservation, std::size_t bytes) noexcept;
std::size_t page_size() noexcept;

// Asks for large pages behind [data, data + bytes): a first write to each small page can cost
// microseconds, which for buffers of hundreds of megabytes outweighs the work done in them.
// Advice only; hosts without it do nothing.
void advise_large_pages(void* data, std::size_t bytes) noexcept;

// Takes that advice back for [data, data + bytes): small pages from now on. Where the system has
// to compact memory to find a large page, making one can take far longer than many small ones.
void advise_small_pages(void* data, std::size_t bytes) noexcept;

// A block of fixed size whose memory is made resident at once, on large pages where the system
// has them: for buffers of megabytes filled once, where faulting small pages in one by one costs
// more than the work done in them (on a virtual machine, reading a 6 MB file into fresh memory
// took four times as long as the same read into resident memory).
class ResidentBuffer {
 public:
  // Nothing when the memory is refused.
  static std::optional<ResidentBuffer> allocate(std::size_t size) noexcept;
  ResidentBuffer(const ResidentBuffer&) = delete;
  ResidentBuffer& operator=(const ResidentBuffer&) = delete;
  ResidentBuffer(ResidentBuffer&& other) noexcept;
  ResidentBuffer& operator=(ResidentBuffer&& other) noexcept;
  ~ResidentBuffer();

  [[nodiscard]] std::uint8_t* data() noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  ResidentBuffer(std::uint8_t* data, std::size_t size, std::size_t reserved) noexcept
      : data_(data), size_(size), reserved_(reserved) {}

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace wickerloom::platform
