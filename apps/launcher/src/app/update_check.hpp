#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "net/https.hpp"
#include "release/manifest.hpp"

namespace wickerloom {

// "{base}/latest.json?nocache={UNIX seconds}": the query changes every second so no cache on the
// way can answer with an old manifest.
std::string manifest_url(std::string_view base_url, std::chrono::system_clock::time_point now);

// Fetches and reads the release manifest with a client of its own. Fails with the transport's
// text and the URL, "CDN returned HTTP {status} - server may be unavailable" for a status outside
// 2xx, or "Invalid response from CDN: {reason}" for a body that is not a manifest.
Result<LatestVersions> fetch_latest_versions(std::string_view url, const HttpsSettings& settings);

}  // namespace wickerloom
