#pragma once

#include <string_view>

#include "app/manifest.hpp"
#include "common/error.hpp"
#include "download/https.hpp"

namespace wickerloom {

// The launcher's application object: it drives every screen and every step.
class LauncherApp {
 public:
  // Fetches and reads the release manifest with a client of its own; touches nothing of the
  // launcher's. Runs on the runtime while the UI thread waits for it. Fails with the transport's
  // text and the URL, "CDN returned HTTP {status} - server may be unavailable" for a status
  // outside 2xx, or "Invalid response from CDN: {reason}" for a body that is not a manifest.
  static Result<LatestVersions> check_for_updates(std::string_view manifest_url,
                                                  const HttpsSettings& settings);
};

}  // namespace wickerloom
