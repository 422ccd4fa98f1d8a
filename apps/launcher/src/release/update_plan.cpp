/*
 * Turns a manifest and what is installed into a list of downloads, or into a refusal or a wait.
 * plan_update takes the client first, then FFmpeg, then the launcher, and adds each one that is
 * due. With a release key set, a client or FFmpeg record that fails its signature check refuses
 * the whole plan, while a failing launcher record is only noted in the plan. A client patch is
 * chosen when one fits the installed client exactly, with the whole package kept as the fallback.
 */
#include "release/update_plan.hpp"

#include <algorithm>
#include <utility>

#include "release/signed_records.hpp"
#include "release/version.hpp"

namespace wickerloom {
namespace {

constexpr std::string_view kClientName = "WickerLoom Client";
constexpr std::string_view kFfmpegName = "FFmpeg Libraries";
constexpr std::string_view kLauncherName = "WickerLoom Launcher";

// Builds a new plan, so downloads already gathered are dropped: a bad FFmpeg record also cancels a
// client update planned before it.
UpdatePlan refused(Error why) {
  return {.action = UpdatePlan::Action::Refuse, .downloads = {}, .refusal = std::move(why)};
}

// The patch that turns exactly the installed client into the release's, when there is one and,
// with a key, its publisher signed it. An unsigned patch is no reason to refuse the release: the
// whole client, whose own signature is checked, is fetched instead.
const ClientPatch* usable_patch(const VersionInfo& client, const InstalledRelease& installed,
                                const UpdatePolicy& policy) {
  const PlatformVersionInfo* platform = find_platform(client, policy.platform_key);
  // A patch works only on the exact bytes it was made from, so the installed client must be there
  // and its digest known; otherwise the whole package is used.
  if (platform == nullptr || !installed.client_present || !installed.client_sha256) {
    return nullptr;
  }
  const ClientPatch* patch =
      find_patch(*platform, installed.client_version, *installed.client_sha256);
  // Reading `client_sha256` without a test relies on find_patch, which returns nothing when the
  // platform entry lacks that digest.
  if (patch != nullptr && !policy.release_public_key.empty() &&
      !check_patch_signature(*patch, policy.platform_key, client.version, *platform->client_sha256,
                             policy.release_public_key)) {
    return nullptr;
  }
  return patch;
}

}  // namespace

UpdatePlan plan_update(const LatestVersions& latest, const InstalledRelease& installed,
                       const UpdatePolicy& policy) {
  UpdatePlan plan;
  const bool check_signatures = !policy.release_public_key.empty();

  const bool client_newer = is_newer_version(latest.client.version, installed.client_version);
  // A missing client is fetched even when the recorded version is already the newest.
  if (client_newer || !installed.client_present) {
    // A release without a package for this platform leaves the installed client, if any.
    if (auto client = client_download(latest.client, policy.platform_key)) {
      // The whole package's record is checked even if a patch is chosen afterwards, since that
      // package becomes the fallback.
      if (check_signatures) {
        if (auto trusted = check_client_signature(latest.client, policy.platform_key,
                                                  policy.release_public_key);
            !trusted) {
          return refused(std::move(trusted.error()));
        }
      }
      PlannedDownload whole{.kind = PayloadKind::Client,
                            .name = std::string(kClientName),
                            .version = latest.client.version,
                            .url = std::move(client->url),
                            .sha256 = std::move(client->sha256),
                            .reason = client_newer
                                          ? "newer than the installed " + installed.client_version
                                          : "the installed client is missing"};
      // When the version is not newer, this point is reached only because the client is missing,
      // so there is nothing to patch.
      const ClientPatch* patch =
          client_newer ? usable_patch(latest.client, installed, policy) : nullptr;
      if (patch != nullptr) {
        // `sha256` is the digest of the patch file, while `client_sha256` is that of the client it
        // must produce. find_platform cannot return null here, because usable_patch found the
        // patch in that same entry.
        plan.downloads.push_back(
            {.kind = PayloadKind::ClientPatch,
             .name = std::string(kClientName),
             .version = latest.client.version,
             .url = patch->url,
             .sha256 = patch->sha256,
             .reason = "a patch from the installed " + installed.client_version,
             .client_sha256 = find_platform(latest.client, policy.platform_key)->client_sha256});
        plan.fallback = std::move(whole);
      } else {
        plan.downloads.push_back(std::move(whole));
      }
    }
  }

  // A platform without a bundle gets nullptr from find_ffmpeg and skips this step.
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

  // Reached with an empty list only if neither client nor FFmpeg is due. With `update_from` at
  // 1.4.0, a manifest still offering 1.4.0 means waiting, while 1.5.0 goes on to the launcher
  // step.
  if (plan.downloads.empty() && policy.update_from &&
      !is_newer_version(latest.client.version, *policy.update_from)) {
    // The client asked for a newer client; a newer launcher comes with it once there is one.
    plan.action = UpdatePlan::Action::Wait;
    return plan;
  }

  // Compares against the newer of the two known launcher versions. If 1.3.0 is recorded as
  // installed while the policy says 1.2.0, an offered 1.3.0 is not downloaded again.
  const std::string& launcher_now =
      is_newer_version(installed.launcher_version, policy.launcher_version)
          ? installed.launcher_version
          : policy.launcher_version;
  if (const LauncherInfo* launcher = find_launcher(latest, policy.platform_key);
      launcher != nullptr && is_newer_version(launcher->version, launcher_now)) {
    // Without a release key the default Result counts as success, so the launcher is planned
    // unchecked.
    Result<void> trusted =
        check_signatures
            ? check_launcher_signature(*launcher, policy.platform_key, policy.release_public_key)
            : Result<void>();
    if (trusted) {
      plan.downloads.push_back({.kind = PayloadKind::Launcher,
                                .name = std::string(kLauncherName),
                                .version = launcher->version,
                                .url = launcher->url,
                                .sha256 = launcher->sha256,
                                .reason = "newer than this launcher, " + launcher_now});
    } else {
      // The client and FFmpeg downloads stay in the plan; only the launcher is left out, with the
      // reason kept for the caller.
      plan.launcher_refusal = std::move(trusted.error());
    }
  }

  // With nothing to download, the action keeps the value a new UpdatePlan starts with.
  if (!plan.downloads.empty()) {
    plan.action = UpdatePlan::Action::Download;
  }
  return plan;
}

// Looks only at versions, so it needs no digest of the installed client and checks no signature;
// plan_update may still choose the whole package after this returns true. Versions are compared as
// exact text, so "1.4" does not match "1.4.0".
bool patch_offered(const LatestVersions& latest, std::string_view installed_version,
                   std::string_view platform_key) {
  const PlatformVersionInfo* platform = find_platform(latest.client, platform_key);
  return platform != nullptr && platform->client_sha256 &&
         std::ranges::any_of(platform->patches, [&](const ClientPatch& patch) {
           return patch.from == installed_version;
         });
}

}  // namespace wickerloom
