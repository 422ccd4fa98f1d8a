#pragma once

// SHA-256 digests of payloads, in the form the release manifest carries them: 64 lower-case
// hexadecimal digits. The download computes one as the bytes pass by, so checking a payload costs
// no second pass over it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct evp_md_ctx_st;

namespace wickerloom {

class Sha256 {
 public:
  static Result<Sha256> create();

  // Adds `bytes` to what is hashed. A context that failed stays failed: hex_digest then fails.
  void update(std::span<const std::uint8_t> bytes) noexcept;
  // The digest of everything added, as lower-case hex; the hasher is spent afterwards.
  Result<std::string> hex_digest();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  explicit Sha256(std::unique_ptr<evp_md_ctx_st, ContextFree> context)
      : context_(std::move(context)) {}

  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  bool failed_ = false;
};

// The digest of `bytes` in one go.
Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes);

// Whether `text` has the form of a digest: exactly 64 characters 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace wickerloom
