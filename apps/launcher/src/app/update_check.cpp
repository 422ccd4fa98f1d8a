/*
 * Builds the address of the release manifest, then fetches and parses it in one pass: client,
 * request, status check, text clean-up, parsing. The first step that fails ends the pass with its
 * error, so a caller gets either a parsed manifest or one reason.
 */
#include "app/update_check.hpp"

#include <utility>

#include "common/utf8.hpp"
#include "config/launcher_config.hpp"

namespace wickerloom {

std::string manifest_url(std::string_view base_url, std::chrono::system_clock::time_point now) {
  return std::string(base_url) + "/latest.json?nocache=" + std::to_string(unix_seconds(now));
}

Result<LatestVersions> fetch_latest_versions(std::string_view url, const HttpsSettings& settings) {
  auto client = HttpsClient::create(settings);
  if (!client) {
    return std::unexpected(std::move(client.error()));
  }
  auto response = client->get(url, {.deadline = settings.manifest_deadline,
                                    .max_body_bytes = settings.manifest_size_limit});
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  if (const long status = response->head.status; status < 200 || status > 299) {
    return fail("CDN returned HTTP " + status_text(status) + " - server may be unavailable");
  }
  auto latest = parse_latest_versions(to_utf8_lossy(response->body));
  if (!latest) {
    // The text is copied out before the error is moved into the cause; the other way round the
    // reason could be lost.
    std::string message = "Invalid response from CDN: " + latest.error().message();
    return fail(std::move(message), std::move(latest.error()));
  }
  return latest;
}

}  // namespace wickerloom
