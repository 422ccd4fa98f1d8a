/*
 * Feeds bytes to OpenSSL's EVP digest and gives the result as lower-case hex. create() must
 * succeed first, update() may then run many times, and hex_digest() ends the run. A failed update
 * is only remembered, and hex_digest() reports it.
 */
#include "integrity/sha256.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <openssl/evp.h>

namespace wickerloom {

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const noexcept {
  EVP_MD_CTX_free(context);
}

Result<Sha256> Sha256::create() {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Could not start a SHA-256 digest");
  }
  return Sha256(std::move(context));
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
  // An empty span may carry a null data pointer, so it never reaches OpenSSL; it would not change
  // the digest anyway.
  if (!failed_ && !bytes.empty() &&
      EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    failed_ = true;
  }
}

Result<std::string> Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A null context means the digest was already taken, so a second call fails here.
  if (failed_ || !context_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 ||
      length != 32) {
    return fail("Could not compute a SHA-256 digest");
  }
  context_.reset();
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3f becomes "3f".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0f];
  }
  return hex;
}

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
  Result<Sha256> hasher = Sha256::create();
  if (!hasher) {
    return std::unexpected(std::move(hasher.error()));
  }
  hasher->update(bytes);
  return hasher->hex_digest();
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace wickerloom
