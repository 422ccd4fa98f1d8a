#pragma once

// A SHA-256 computed on a thread of its own, trailing the thread that receives the bytes. Hashing
// costs about four times what decrypting the TLS stream does, so done on the receiving thread it
// took a third off a fast download; beside it, it uses a core that is otherwise idle.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "integrity/sha256.hpp"

namespace wickerloom {

class TrailingDigest {
 public:
  explicit TrailingDigest(Sha256 hasher) : hasher_(std::move(hasher)) {}
  TrailingDigest(const TrailingDigest&) = delete;
  TrailingDigest& operator=(const TrailingDigest&) = delete;
  ~TrailingDigest();

  // The bytes [data, data + size) are in place and stay where they are until finish() returns;
  // `data` is the same on every call, `size` only grows.
  void advance(const std::uint8_t* data, std::size_t size) noexcept;
  // Waits until every byte given is hashed; the digest, as lower-case hex. Destroying the object
  // without it stops the hashing at once: it must go before the bytes it reads do.
  Result<std::string> finish();

 private:
  void run() noexcept;

  Sha256 hasher_;
  std::mutex mutex_;
  std::condition_variable more_;
  const std::uint8_t* data_ = nullptr;
  std::size_t available_ = 0;
  std::size_t hashed_ = 0;
  bool finishing_ = false;  // the last bytes are in: hash whatever is left, however little
  bool waiting_ = false;    // the hashing thread sleeps until `more_` is signalled
  bool abandoned_ = false;  // destroyed before finish(): the rest is not worth hashing
  bool threaded_ = true;    // false when no thread could be had: advance() hashes itself
  std::thread thread_;
};

}  // namespace wickerloom
