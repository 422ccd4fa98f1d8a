#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace wickerloom {

// A growable, move-only block of bytes for whole downloads. It lives in address space reserved
// up front and committed as it fills, so it never moves: a payload is never copied while it
// arrives and never sits in memory twice. A buffer that may grow large has its memory committed
// by a thread of its own, a little ahead of the bytes, so the thread that appends (the one that
// receives the download) never stops to have pages made; memory stays within an eighth of what
// it holds, or the few MiB committed ahead.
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
  // No more bytes will come: memory stops being committed ahead of them.
  void finish() noexcept;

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
  // The thread that commits ahead, for buffers that may grow large; null when committing is
  // done by `append` itself or has finished.
  class Committer;
  struct CommitterStop {
    void operator()(Committer* committer) const noexcept;
  };
  std::unique_ptr<Committer, CommitterStop> committer_;

  [[nodiscard]] bool commit_in_step(std::size_t needed) noexcept;
  [[nodiscard]] bool wait_for_committer(std::size_t needed) noexcept;
};

}  // namespace wickerloom
