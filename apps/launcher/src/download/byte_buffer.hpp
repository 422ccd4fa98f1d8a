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
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  // Appends the bytes; false (and nothing appended) when memory runs out or the buffer would
  // pass 64 GiB.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) noexcept;

  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept;

 private:
  // Room for any payload the launcher could meet; only address space until committed.
  static constexpr std::size_t kReservation = std::size_t{64} << 30;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t committed_ = 0;
};

}  // namespace wickerloom
