/*
 * Builds the exact texts that releases, patches and statements are signed as, and signs and checks
 * such texts with Ed25519 through OpenSSL. Keys and signatures enter and leave as base64, and
 * from_base64 holds what enters to one accepted spelling. Signer and verifier must build
 * byte-identical text, so a change to a header line, the field order or a newline invalidates
 * signatures already made. Checking against a key list splits the list, then tries one key after
 * another until one matches. No state is kept between calls.
 */
#include "integrity/release_signature.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace wickerloom {
namespace {

// Raw Ed25519 sizes: the public key and the secret seed are both 32 bytes, 44 characters in
// base64; a signature is 64 bytes, 88 characters.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::string to_base64(std::span<const unsigned char> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a terminating NUL after the text; it lands on the string's own
  // terminator, so no extra room is needed.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return text;
}

// Exactly `size` bytes from canonical base64 (padding included, nothing else around it).
std::optional<std::vector<unsigned char>> from_base64(std::string_view text, std::size_t size) {
  // For 32 bytes this asks for 4 * (34 / 3) = 44 characters, which also bounds the input before it
  // is decoded.
  if (text.size() != 4 * ((size + 2) / 3)) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  // The decoder counts padding as zero bytes: 44 characters give 33, of which the resize below
  // keeps 32. Whitespace it trims from the ends makes the count fall short and is refused here.
  if (decoded != static_cast<int>(bytes.size())) {
    return std::nullopt;
  }
  bytes.resize(size);
  // EVP_DecodeBlock lets padding and stray bits pass; only the one text of these bytes counts.
  if (to_base64(bytes) != text) {
    return std::nullopt;
  }
  return bytes;
}

// The secret key from its base64 seed; the decoded seed is wiped once OpenSSL holds the key.
Result<Key> secret_key_of(std::string_view secret_key) {
  std::optional<std::vector<unsigned char>> seed = from_base64(secret_key, kKeyBytes);
  if (!seed) {
    return fail("The signing key is not a base64 Ed25519 secret key");
  }
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
  // Wiped before the key is checked, so the seed is cleared even when OpenSSL refuses it.
  OPENSSL_cleanse(seed->data(), seed->size());
  if (!key) {
    return fail("The signing key is not a usable Ed25519 key");
  }
  return key;
}

}  // namespace

// An absent update hash becomes "-", so the text has the same number of lines with or without it
// and no field moves into another's place.
std::string signed_text(const SignedRelease& release) {
  std::string text = "wickerloom-release-v1\n";
  for (const std::string_view line : {release.kind, release.key, release.version, release.sha256,
                                      release.update_sha256.value_or(std::string_view("-"))}) {
    text += line;
    text += '\n';
  }
  return text;
}

// "patch" stands on the line where signed_text puts the kind, and six fields follow instead of
// four, so with fields free of newlines the two texts cannot coincide.
std::string signed_patch_text(const SignedPatch& patch) {
  std::string text = "wickerloom-release-v1\npatch\n";
  for (const std::string_view line : {patch.key, patch.version, patch.from, patch.from_sha256,
                                      patch.sha256, patch.client_sha256}) {
    text += line;
    text += '\n';
  }
  return text;
}

Result<ReleaseKeyPair> generate_release_key() {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  std::array<unsigned char, kKeyBytes> public_key{};
  std::array<unsigned char, kKeyBytes> secret_key{};
  // The sizes go in as the room available and come back as the bytes written, hence the comparison
  // with kKeyBytes afterwards.
  std::size_t public_size = public_key.size();
  std::size_t secret_size = secret_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_size) != 1 ||
      EVP_PKEY_get_raw_private_key(key.get(), secret_key.data(), &secret_size) != 1 ||
      public_size != kKeyBytes || secret_size != kKeyBytes) {
    return fail("Could not make an Ed25519 key pair");
  }
  ReleaseKeyPair pair{to_base64(public_key), to_base64(secret_key)};
  // Only this raw copy is wiped; the base64 secret in the returned pair is the caller's to
  // protect.
  OPENSSL_cleanse(secret_key.data(), secret_key.size());
  return pair;
}

Result<std::string> release_public_key_of(std::string_view secret_key) {
  Result<Key> key = secret_key_of(secret_key);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  std::array<unsigned char, kKeyBytes> public_key{};
  std::size_t size = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), public_key.data(), &size) != 1 || size != kKeyBytes) {
    return fail("The signing key is not a usable Ed25519 key");
  }
  return to_base64(public_key);
}

Result<std::string> sign_release(std::string_view secret_key, std::string_view text) {
  Result<Key> key = secret_key_of(secret_key);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  const Context context(EVP_MD_CTX_new());
  std::array<unsigned char, kSignatureBytes> signature{};
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing. It also takes the message in one
  // piece, so EVP_DigestSign is called once with the whole text rather than fed by updates.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      size != kSignatureBytes) {
    return fail("Could not sign the release");
  }
  return to_base64(signature);
}

Result<void> verify_release(std::string_view public_key, std::string_view text,
                            std::string_view signature) {
  const std::optional<std::vector<unsigned char>> key_bytes = from_base64(public_key, kKeyBytes);
  if (!key_bytes) {
    return fail("the public key is not a base64 Ed25519 key");
  }
  const std::optional<std::vector<unsigned char>> signature_bytes =
      from_base64(signature, kSignatureBytes);
  if (!signature_bytes) {
    return fail("the signature is not a base64 Ed25519 signature");
  }
  const Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
  const Context context(EVP_MD_CTX_new());
  if (!key || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return fail("the public key is not a usable Ed25519 key");
  }
  // A mismatch gives 0 and other failures may give a negative value, so only 1 counts as a match.
  // verify_by_trusted compares this message word for word; change both together.
  if (EVP_DigestVerify(context.get(), signature_bytes->data(), signature_bytes->size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return fail("the signature does not match");
  }
  return {};
}

// Sorting a private copy makes the text independent of the order the records come in. Duplicates
// are kept and counted. Records are joined with nothing between them, so each must bring its own
// final newline, as the texts of signed_text and signed_patch_text do.
std::string statement_text(std::uint64_t serial, std::string_view expires,
                           std::vector<std::string> record_texts) {
  std::ranges::sort(record_texts);
  std::string text = "wickerloom-release-statement-v1\nserial " + std::to_string(serial) +
                     "\nexpires " + std::string(expires) + "\nrecords " +
                     std::to_string(record_texts.size()) + "\n";
  for (const std::string& record : record_texts) {
    text += record;
  }
  return text;
}

// Splits at commas, trims spaces and drops empty items: "A, B,," gives "A" and "B". The results
// are views into `list`, so its characters must outlive them.
std::vector<std::string_view> trusted_keys(std::string_view list) {
  std::vector<std::string_view> keys;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view key = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!key.empty() && key.front() == ' ') {
      key.remove_prefix(1);
    }
    while (!key.empty() && key.back() == ' ') {
      key.remove_suffix(1);
    }
    if (!key.empty()) {
      keys.push_back(key);
    }
  }
  return keys;
}

Result<void> verify_by_trusted(std::string_view trusted, std::string_view text,
                               std::string_view signature) {
  const std::vector<std::string_view> keys = trusted_keys(trusted);
  if (keys.empty()) {
    return fail("no public key is trusted");
  }
  if (keys.size() > kMaxTrustedKeys) {
    return fail("more than " + std::to_string(kMaxTrustedKeys) + " public keys are trusted");
  }
  // Replaced in the first round, since the list is not empty here. A malformed key does not end
  // the search; a later one may still match.
  Result<void> last = fail("no public key is trusted");
  for (const std::string_view key : keys) {
    last = verify_release(key, text, signature);
    if (last) {
      return last;
    }
  }
  // With several keys, the last one's mismatch is reported for the whole list; any other error of
  // the last key is returned as it is.
  if (keys.size() > 1 && last.error().message() == "the signature does not match") {
    return fail("the signature is by none of the " + std::to_string(keys.size()) + " trusted keys");
  }
  return last;
}

// Checks the form only, 88 characters of canonical base64; whether any key made the signature is
// for verify_release to tell.
bool is_signature_text(std::string_view text) {
  return from_base64(text, kSignatureBytes).has_value();
}

}  // namespace wickerloom
