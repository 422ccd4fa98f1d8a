#pragma once

// The manifest: latest.json as the publisher writes it, checked with the launcher's own reader,
// and the one a folder holds already.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "release/manifest.hpp"

namespace wickerloom::publish {

inline constexpr std::string_view kManifestName = "latest.json";

// The current UTC time as the manifest's default "updated" text: 2025-01-31T12:00:00Z.
std::string utc_now();

// What latest.json is meant to say, kept apart from its text so the text can be checked against
// it after the launcher's reader has been through it.
struct Announcement {
  std::string client_version = {};
  // platform -> the payload's address, SHA-256 and, when signed, signature
  std::map<std::string, PlatformVersionInfo, std::less<>> client_urls = {};
  std::map<std::string, FfmpegInfo, std::less<>> ffmpeg = {};       // manifest key -> bundle
  std::map<std::string, LauncherInfo, std::less<>> launchers = {};  // platform -> launcher build
  std::string updated = {};
};

// The announcement as latest.json, with its keys in the manifest's own order.
std::string manifest_text(const Announcement& announcement);

// Reads the text as every launcher will and checks that it leads where it was meant to, and with
// `public_key` (base64) that a launcher built with it accepts every record. A difference is a
// fault of this program, caught before anything is written.
Result<void> check_reads_back(std::string_view text, const Announcement& meant,
                              const std::optional<std::string>& public_key = std::nullopt);

// The folder's current manifest, when there is one; a file there that the launcher would not
// read means the folder is not what it seems, so nothing is published over it.
Result<std::optional<LatestVersions>> current_manifest(const std::filesystem::path& file);

}  // namespace wickerloom::publish
