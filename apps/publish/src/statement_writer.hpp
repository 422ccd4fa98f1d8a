#pragma once

// The signed release statement in latest.json: written by every signed publication and by
// `resign`, which keeps a release fresh without touching its payloads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "publish.hpp"
#include "release/manifest.hpp"

namespace wickerloom::publish {

// The default and the longest life of a statement, in days.
inline constexpr std::uint32_t kDefaultExpiryDays = 30;
inline constexpr std::uint32_t kMaxExpiryDays = 3660;

// The serial after the folder's current statement's, or 1 for a folder that has none.
std::uint64_t next_serial(const std::optional<LatestVersions>& current);

// `manifest` (latest.json's text) with its "release" member set, or replaced, by a statement of
// serial `serial` that expires at `expires`, signed with `secret_key` over every signed record of
// the manifest; everything else stays as it was, byte for byte in meaning. The result is checked
// as a launcher trusting `secret_key`'s public key would check it at `now`.
Result<std::string> with_release_statement(std::string_view manifest, std::string_view secret_key,
                                           std::uint64_t serial,
                                           std::chrono::system_clock::time_point expires,
                                           std::chrono::system_clock::time_point now);

// `resign`: signs the folder's current latest.json again with the next serial and a new expiry,
// and writes it in one step; no payload is read or written.
Result<std::vector<WrittenFile>> resign_release(const ResignRequest& request);

}  // namespace wickerloom::publish
