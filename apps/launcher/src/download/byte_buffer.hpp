#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wickerloom {

// A growable, move-only block of bytes for whole downloads. It lives in address space reserved
// up front and committed as it fills, so it never moves: a payload is never copied while it
// arrives and never sits in memory twice, and memory stays within an eighth of what it holds.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A buffer that will never hold more than `capacity` bytes. Address space for that much is
  // reserved when the first bytes arrive, so a small download asks for little even where the
  // address space a process may reserve is limited.
  explicit ByteBuffer(std::size_t capacity) : capacity_(capacity) {}
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  // Appends the bytes; false (and nothing appended) when memory runs out or the buffer would
  // pass its capacity (64 GiB unless given).
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) noexcept;

  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept;

 private:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 30;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t committed_ = 0;
  std::size_t capacity_ = kDefaultCapacity;
  std::size_t reserved_ = 0;  // address space behind data_, whole commit steps
};

}  // namespace wickerloom
