#pragma once

// Whether a record of the manifest that the launcher is about to download from was signed with
// the publisher's key. Only a launcher built with a release public key asks; it then refuses a
// record without a signature or without the digest of the address it would use. `public_key` is
// the list of trusted keys (see trusted_keys): a record signed by any of them is trusted.

#include <string_view>

#include "common/error.hpp"
#include "release/manifest.hpp"

namespace wickerloom {

// The client's record for `platform_key` (its platform entry, else the client record itself).
Result<void> check_client_signature(const VersionInfo& client, std::string_view platform_key,
                                    std::string_view public_key);

// A patch of the `platform_key` client of release `version`, which makes the client with the
// digest `client_sha256`.
Result<void> check_patch_signature(const ClientPatch& patch, std::string_view platform_key,
                                   std::string_view version, std::string_view client_sha256,
                                   std::string_view public_key);

// The launcher build for `platform_key`.
Result<void> check_launcher_signature(const LauncherInfo& launcher, std::string_view platform_key,
                                      std::string_view public_key);

// The FFmpeg bundle under `ffmpeg_key`.
Result<void> check_ffmpeg_signature(const FfmpegInfo& bundle, std::string_view ffmpeg_key,
                                    std::string_view public_key);

}  // namespace wickerloom
