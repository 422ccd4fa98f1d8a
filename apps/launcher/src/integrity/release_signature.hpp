#pragma once

// Publisher signatures on release records: Ed25519 over a fixed text that binds what a record
// tells a launcher to install (its kind, key, version and digests), so a release is trusted
// because its publisher signed it rather than because of the server it came from. Keys and
// signatures travel as base64 (RFC 4648, with padding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace wickerloom {

// What a record's signature covers, the one definition the launcher and the publisher share:
//   "wickerloom-release-v1\n{kind}\n{key}\n{version}\n{sha256}\n{update_sha256 or -}\n"
// `kind` is "client", "launcher" or "ffmpeg"; `key` the record's key in the manifest
// ("windows-arm64", "ffmpeg-windows-arm64"), or "client" for the client record's own addresses.
struct SignedRelease {
  std::string_view kind;
  std::string_view key;
  std::string_view version;
  std::string_view sha256;
  std::optional<std::string_view> update_sha256;
};
std::string signed_text(const SignedRelease& release);

// What a client patch's signature covers, a kind of its own: the platform key, the version the
// patch makes, the version and client digest it starts from, the patch's digest and the digest of
// the client it makes:
//   "wickerloom-release-v1\npatch\n{key}\n{version}\n{from}\n{from_sha256}\n{sha256}\n
//    {client_sha256}\n"
struct SignedPatch {
  std::string_view key;
  std::string_view version;
  std::string_view from;
  std::string_view from_sha256;
  std::string_view sha256;
  std::string_view client_sha256;
};
std::string signed_patch_text(const SignedPatch& patch);

// What the release statement's signature covers: the release's serial, its expiry
// ("YYYY-MM-DDTHH:MM:SSZ") and the text of every signed record of the release (signed_text and
// signed_patch_text), in byte order so that the order of the manifest's members does not count:
//   "wickerloom-release-statement-v1\nserial {serial}\nexpires {expires}\nrecords {count}\n"
//   followed by each record's text. Every record text starts with the same first line and its kind
// fixes how many lines follow, so the joined texts cannot be read two ways.
std::string statement_text(std::uint64_t serial, std::string_view expires,
                           std::vector<std::string> record_texts);

// A new key pair: the public key (32 bytes) and the secret key's seed (32 bytes), in base64.
struct ReleaseKeyPair {
  std::string public_key;
  std::string secret_key;
};
Result<ReleaseKeyPair> generate_release_key();

// The public key (base64) that goes with the secret key `secret_key` (base64, as generated).
Result<std::string> release_public_key_of(std::string_view secret_key);

// The base64 signature of `text` with the secret key `secret_key` (base64, as generated).
Result<std::string> sign_release(std::string_view secret_key, std::string_view text);

// Whether `signature` (base64) is `public_key`'s (base64) signature of `text`; the error says
// what is wrong: a malformed key or signature, or a signature that does not match.
Result<void> verify_release(std::string_view public_key, std::string_view text,
                            std::string_view signature);

// The keys a launcher trusts, as its build setting lists them: up to kMaxTrustedKeys base64
// public keys separated by commas, so that launchers can trust the next key before releases are
// signed with it. Spaces around a key are ignored; empty items are dropped.
inline constexpr std::size_t kMaxTrustedKeys = 3;
std::vector<std::string_view> trusted_keys(std::string_view list);

// Whether `signature` is the signature of `text` by any key of `trusted` (a list as above); the
// error says what is wrong as verify_release does, or that no trusted key made it.
Result<void> verify_by_trusted(std::string_view trusted, std::string_view text,
                               std::string_view signature);

// Whether `text` has the form of a signature: base64 of 64 bytes, 88 characters with "==".
bool is_signature_text(std::string_view text);

}  // namespace wickerloom
