#include "release/update_plan.hpp"

#include <utility>

#include "release/signed_records.hpp"
#include "release/version.hpp"

namespace wickerloom {
namespace {

constexpr std::string_view kClientName = "WickerLoom Client";
constexpr std::string_view kFfmpegName = "FFmpeg Libraries";

UpdatePlan refused(Error why) {
  return {.action = UpdatePlan::Action::Refuse, .downloads = {}, .refusal = std::move(why)};
}

}  // namespace

UpdatePlan plan_update(const LatestVersions& latest, const InstalledRelease& installed,
                       const UpdatePolicy& policy) {
  UpdatePlan plan;
  const bool check_signatures = !policy.release_public_key.empty();

  const bool client_newer = is_newer_version(latest.client.version, installed.client_version);
  if (client_newer || !installed.client_present) {
    // A release without a package for this platform leaves the installed client, if any.
    if (auto client = client_download(latest.client, policy.platform_key)) {
      if (check_signatures) {
        if (auto trusted = check_client_signature(latest.client, policy.platform_key,
                                                  policy.release_public_key);
            !trusted) {
          return refused(std::move(trusted.error()));
        }
      }
      plan.downloads.push_back(
          {.kind = PayloadKind::Client,
           .name = std::string(kClientName),
           .version = latest.client.version,
           .url = std::move(client->url),
           .sha256 = std::move(client->sha256),
           .reason = client_newer ? "newer than the installed " + installed.client_version
                                  : "the installed client is missing"});
    }
  }

  if (const FfmpegInfo* ffmpeg = find_ffmpeg(latest, policy.ffmpeg_key);
      ffmpeg != nullptr && is_newer_version(ffmpeg->version, installed.ffmpeg_version)) {
    if (check_signatures) {
      if (auto trusted =
              check_ffmpeg_signature(*ffmpeg, policy.ffmpeg_key, policy.release_public_key);
          !trusted) {
        return refused(std::move(trusted.error()));
      }
    }
    plan.downloads.push_back({.kind = PayloadKind::Ffmpeg,
                              .name = std::string(kFfmpegName),
                              .version = ffmpeg->version,
                              .url = ffmpeg->url,
                              .sha256 = ffmpeg->sha256,
                              .reason = "newer than the installed " + installed.ffmpeg_version});
  }

  if (!plan.downloads.empty()) {
    plan.action = UpdatePlan::Action::Download;
  } else if (policy.update_from && !is_newer_version(latest.client.version, *policy.update_from)) {
    plan.action = UpdatePlan::Action::Wait;
  }
  return plan;
}

}  // namespace wickerloom
