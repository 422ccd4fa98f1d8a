#pragma once

// The release manifest "latest.json" that the distribution server publishes: the newest client
// release, where each platform's package lies, and the FFmpeg bundle for each Windows
// architecture.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace wickerloom {

// A patch that turns an earlier release's client.exe into this one's: a zstd frame made with the
// earlier client as its reference.
struct ClientPatch {
  std::string from;                        // the earlier release's version
  std::optional<std::string> from_sha256;  // SHA-256 of the earlier client.exe (required)
  std::string url;
  std::optional<std::string> sha256;     // SHA-256 of the patch file (required)
  std::optional<std::uint64_t> size;     // of the patch file, in bytes (required)
  std::optional<std::string> signature;  // the publisher's, over signed_patch_text
};

// One platform's package of a release.
struct PlatformVersionInfo {
  std::string url;
  std::optional<std::string> update_url;  // preferred over `url` when present
  // SHA-256 (lower-case hex) of the file at `url` and at `update_url`; a download from an address
  // with a digest must match it.
  std::optional<std::string> sha256;
  std::optional<std::string> update_sha256;
  std::optional<std::string> signature;  // the publisher's, over signed_text of this record
  // SHA-256 of the client.exe the package unpacks to: what a patched client must come out as.
  std::optional<std::string> client_sha256 = {};
  std::vector<ClientPatch> patches = {};
};

// One client release.
struct VersionInfo {
  std::string version;
  std::optional<std::string> url;            // fallback for platforms without an entry
  std::optional<std::string> update_url;     // preferred fallback
  std::optional<std::string> sha256;         // of the file at `url`
  std::optional<std::string> update_sha256;  // of the file at `update_url`
  std::optional<std::string> signature;      // the publisher's, over signed_text of this record
  std::optional<PlatformVersionInfo> windows_x64;
  std::optional<PlatformVersionInfo> windows_arm64;
  std::optional<PlatformVersionInfo> macos_arm64;
  std::optional<PlatformVersionInfo> macos_x64;
  std::optional<PlatformVersionInfo> linux_x64;
  std::optional<PlatformVersionInfo> linux_arm64;
};

// A launcher build for one platform: installed launchers older than it put it in their place, so
// a fix, a new trusted authority or a new release key reaches users who never download the
// launcher again. The file at `url` is the executable compressed with zstd, as the client's is.
struct LauncherInfo {
  std::string version;
  std::string url;
  std::optional<std::string> sha256;     // of the file at `url` (required)
  std::optional<std::uint64_t> size;     // of the file at `url`, in bytes (required)
  std::optional<std::string> signature;  // the publisher's, over signed_text of this record
};

// The launcher builds of a release, by platform.
struct LauncherPackages {
  std::optional<LauncherInfo> windows_x64;
  std::optional<LauncherInfo> windows_arm64;
  std::optional<LauncherInfo> macos_arm64;
  std::optional<LauncherInfo> macos_x64;
  std::optional<LauncherInfo> linux_x64;
  std::optional<LauncherInfo> linux_arm64;
};

// One FFmpeg library bundle.
struct FfmpegInfo {
  std::string version;
  std::string url;
  std::vector<std::string> files;
  std::optional<std::string> sha256;     // of the file at `url`
  std::optional<std::string> signature;  // the publisher's, over signed_text of this record
};

// The publisher's signed statement over the whole release: which release this is (a serial that
// only grows), until when it may be believed, and a signature over both and every signed record's
// text (statement_text).
struct ReleaseStatement {
  std::optional<std::uint64_t> serial;
  std::optional<std::string> expires;  // "YYYY-MM-DDTHH:MM:SSZ"
  // Over the records that launchers from before launcher records know; they check only this one.
  std::optional<std::string> signature;
  // Over the same and the launcher records, for a release that carries launcher records.
  std::optional<std::string> launcher_signature = {};
};

// The whole manifest.
struct LatestVersions {
  VersionInfo client;
  std::optional<FfmpegInfo> ffmpeg_windows_x64;
  std::optional<FfmpegInfo> ffmpeg_windows_arm64;
  std::string updated;  // free text of the publisher's
  std::optional<ReleaseStatement> release;
  std::optional<LauncherPackages> launcher = {};
};

// The manifest's keys, each with the member it is read into; the one list that the reader, the
// lookups below and the publisher all use.

// A platform a release can have a client package for.
struct ClientPlatformKey {
  std::string_view key;  // "windows-arm64": the client's entry, and a launcher build's platform
  std::optional<PlatformVersionInfo> VersionInfo::*entry;
  std::optional<LauncherInfo> LauncherPackages::*launcher;
};

// In the manifest's own order, which is also the order the publisher writes them in.
inline constexpr std::array<ClientPlatformKey, 6> kClientPlatformKeys{{
    {"windows-x64", &VersionInfo::windows_x64, &LauncherPackages::windows_x64},
    {"windows-arm64", &VersionInfo::windows_arm64, &LauncherPackages::windows_arm64},
    {"macos-arm64", &VersionInfo::macos_arm64, &LauncherPackages::macos_arm64},
    {"macos-x64", &VersionInfo::macos_x64, &LauncherPackages::macos_x64},
    {"linux-x64", &VersionInfo::linux_x64, &LauncherPackages::linux_x64},
    {"linux-arm64", &VersionInfo::linux_arm64, &LauncherPackages::linux_arm64},
}};

// An architecture an FFmpeg bundle is published for.
struct FfmpegKey {
  std::string_view arch;  // "windows-arm64": the client platform the bundle is for
  std::string_view key;   // "ffmpeg-windows-arm64": the bundle's entry in the manifest
  std::optional<FfmpegInfo> LatestVersions::*bundle;
};

inline constexpr std::array<FfmpegKey, 2> kFfmpegKeys{{
    {"windows-x64", "ffmpeg-windows-x64", &LatestVersions::ffmpeg_windows_x64},
    {"windows-arm64", "ffmpeg-windows-arm64", &LatestVersions::ffmpeg_windows_arm64},
}};

// Reads a manifest strictly: unlisted keys are skipped, but a missing required key, a repeated
// key, a value of the wrong type or text after the object rejects the whole document. The error
// names the fault and where reading stopped ("missing field `updated` at line 9 column 1").
Result<LatestVersions> parse_latest_versions(std::string_view text);

// The client's entry for a platform key such as "windows-arm64"; nullptr when the release has
// none or the key is not one the manifest knows.
const PlatformVersionInfo* find_platform(const VersionInfo& client, std::string_view platform_key);

// Where a launcher built for `platform_key` downloads the client from: its platform entry's
// "update_url" or "url", else the release's own "update_url", else its "url"; nothing when none
// is given.
std::optional<std::string> client_download_url(const VersionInfo& client,
                                               std::string_view platform_key);

// That address with the digest the manifest gives for it, if any: "sha256" goes with "url" and
// "update_sha256" with "update_url", of the same record.
struct ClientDownload {
  std::string url;
  std::optional<std::string> sha256;
};
std::optional<ClientDownload> client_download(const VersionInfo& client,
                                              std::string_view platform_key);

// The patch of `platform` from client version `from` whose reference is the client.exe with the
// digest `from_sha256`; nullptr when the release has none, or no digest of the client it makes.
const ClientPatch* find_patch(const PlatformVersionInfo& platform, std::string_view from,
                              std::string_view from_sha256);

// The launcher build for a platform key such as "windows-arm64"; nullptr when the release has none.
const LauncherInfo* find_launcher(const LatestVersions& manifest, std::string_view platform_key);

// The FFmpeg bundle for a key such as "ffmpeg-windows-arm64"; nullptr when absent or unknown.
const FfmpegInfo* find_ffmpeg(const LatestVersions& manifest, std::string_view ffmpeg_key);

}  // namespace wickerloom
