#pragma once

// The release statement: the publisher's signature over a whole release (every signed record's
// text), a serial that only grows and an expiry. With it a launcher refuses a manifest that an
// attacker keeps serving after it was replaced (it expires), one older than a release it accepted
// before (the serial), and records of different releases put together (they are not the records
// the statement was signed over).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "release/manifest.hpp"

namespace wickerloom {

// "YYYY-MM-DDTHH:MM:SSZ", a real date and time of day; nothing for anything else.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);
std::string format_utc_time(std::chrono::system_clock::time_point time);

// The text of every signed record of `latest`: the client's own and each platform's, each
// platform's patches, each FFmpeg bundle. The launcher records are not among them: launchers
// from before those records check the statement's `signature` over exactly these.
std::vector<std::string> signed_record_texts(const LatestVersions& latest);

// The text of every signed launcher record of `latest`, which the statement's
// `launcher_signature` covers together with signed_record_texts.
std::vector<std::string> launcher_record_texts(const LatestVersions& latest);

// Checks `latest`'s statement for a launcher that trusts `trusted_keys` (a list, see
// trusted_keys) at `now`, having accepted statements up to serial `highest_seen`; returns the
// statement's serial. A release with launcher records must carry `launcher_signature` over them
// and the other records, and it is that signature which is checked; without launcher records the
// plain `signature` is. Refusals name the reason: "the release has no signed statement", "the
// release statement is not signed by a trusted key over these records: ...", "the release
// statement does not cover its launcher records", "the release expired on {expires}", "release
// {serial} is older than release {highest_seen} installed before". A clock far in the past cannot
// tell an expired statement from a fresh one; the serial still refuses anything older than what was
// accepted before.
Result<std::uint64_t> check_release_statement(const LatestVersions& latest,
                                              std::string_view trusted_keys,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::uint64_t> highest_seen);

}  // namespace wickerloom
