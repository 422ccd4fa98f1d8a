/*
 * Reads the release manifest from JSON into a LatestVersions and answers lookups on the result.
 * For each struct, a function builds a table of key, required flag and destination; nested records
 * carry callbacks that build their own table when opened. parse_latest_versions hands the
 * outermost record to json::read, which works through these tables. The destinations point
 * straight into the struct being filled, so it must stay in place until reading ends. The find
 * functions return pointers into the object passed in, or null, so that object must outlive them.
 */
#include "release/manifest.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "integrity/release_signature.hpp"
#include "integrity/sha256.hpp"
#include "json/strict_json.hpp"
#include "release/release_statement.hpp"

namespace wickerloom {
namespace {

using json::Field;
using json::Record;

// The slot is emplaced only when the record is opened, so a key that is absent leaves it empty.
// The field table then points into the new value; opening the same slot again would destroy that
// value and leave the earlier table dangling.
template <class T, class FieldsOf>
Record optional_record(std::string_view type_name, std::optional<T>& slot, FieldsOf fields_of) {
  return Record{.type_name = type_name, .nullable = true, .open = [&slot, fields_of] {
                  return fields_of(slot.emplace());
                }};
}

json::CheckedString digest(std::optional<std::string>& slot) {
  return {&slot, "a SHA-256 digest (64 lower-case hex digits)", is_sha256_hex};
}

// The check sees only the text, with no key or signed data at hand, so passing it says nothing
// about whether the signature verifies.
json::CheckedString signature(std::optional<std::string>& slot) {
  return {&slot, "a base64 Ed25519 signature (88 characters)", is_signature_text};
}

// The starting client is named by both version and digest, and find_patch compares the two. Only
// the patch's own signature may be absent.
std::vector<Field> patch_fields(ClientPatch& patch) {
  return {{"from", true, &patch.from}, {"from_sha256", true, digest(patch.from_sha256)},
          {"url", true, &patch.url},   {"sha256", true, digest(patch.sha256)},
          {"size", true, &patch.size}, {"signature", false, signature(patch.signature)}};
}

// Only the full download's url is required. Each patch is appended empty and then filled through
// pointers into it, so one element must be finished before the next append, which may move the
// earlier ones.
std::vector<Field> platform_fields(PlatformVersionInfo& info) {
  return {
      {"url", true, &info.url},
      {"update_url", false, &info.update_url},
      {"sha256", false, digest(info.sha256)},
      {"update_sha256", false, digest(info.update_sha256)},
      {"signature", false, signature(info.signature)},
      {"client_sha256", false, digest(info.client_sha256)},
      {"patches", false,
       json::RecordList{.type_name = "ClientPatch",
                        .clear = [&info] { info.patches.clear(); },
                        .append = [&info] { return patch_fields(info.patches.emplace_back()); }}}};
}

Record platform_record(std::optional<PlatformVersionInfo>& slot) {
  return optional_record("PlatformVersionInfo", slot, platform_fields);
}

std::vector<Field> version_fields(VersionInfo& info) {
  std::vector<Field> fields{
      {"version", true, &info.version},
      {"url", false, &info.url},
      {"update_url", false, &info.update_url},
      {"sha256", false, digest(info.sha256)},
      {"update_sha256", false, digest(info.update_sha256)},
      {"signature", false, signature(info.signature)},
  };
  // The table row supplies both the JSON key and the member to fill, and find_platform uses the
  // same rows, so parsing and lookup cannot disagree on a key.
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    fields.push_back({platform.key, false, platform_record(info.*platform.entry)});
  }
  return fields;
}

std::vector<Field> ffmpeg_fields(FfmpegInfo& info) {
  return {{"version", true, &info.version},
          {"url", true, &info.url},
          {"files", true, &info.files},
          {"sha256", false, digest(info.sha256)},
          {"signature", false, signature(info.signature)}};
}

Record ffmpeg_record(std::optional<FfmpegInfo>& slot) {
  return optional_record("FfmpegInfo", slot, ffmpeg_fields);
}

// Unlike the client platform and FFmpeg entries, a launcher entry must carry its digest, and its
// size as well.
std::vector<Field> launcher_fields(LauncherInfo& info) {
  return {{"version", true, &info.version},
          {"url", true, &info.url},
          {"sha256", true, digest(info.sha256)},
          {"size", true, &info.size},
          {"signature", false, signature(info.signature)}};
}

std::vector<Field> launcher_packages_fields(LauncherPackages& packages) {
  std::vector<Field> fields;
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    fields.push_back(
        {platform.key, false,
         optional_record("LauncherInfo", packages.*platform.launcher, launcher_fields)});
  }
  return fields;
}

// The expiry time is parsed only to check its form; the text itself is stored and is not compared
// with the clock here.
std::vector<Field> statement_fields(ReleaseStatement& statement) {
  return {
      {"serial", true, &statement.serial},
      {"expires", true,
       json::CheckedString{&statement.expires, "a UTC time as YYYY-MM-DDTHH:MM:SSZ",
                           [](std::string_view text) { return parse_utc_time(text).has_value(); }}},
      {"signature", true, signature(statement.signature)},
      {"launcher_signature", false, signature(statement.launcher_signature)}};
}

// The client is a required plain member, so its table is built in place; the other nested records
// are optional and go through optional_record.
std::vector<Field> latest_fields(LatestVersions& latest) {
  std::vector<Field> fields{
      {"client", true,
       Record{.type_name = "VersionInfo",
              .open = [&latest] { return version_fields(latest.client); }}},
  };
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    fields.push_back({ffmpeg.key, false, ffmpeg_record(latest.*ffmpeg.bundle)});
  }
  fields.push_back({"updated", true, &latest.updated});
  fields.push_back(
      {"release", false, optional_record("ReleaseStatement", latest.release, statement_fields)});
  fields.push_back(
      {"launcher", false,
       optional_record("LauncherPackages", latest.launcher, launcher_packages_fields)});
  return fields;
}

// The entry that `key` names in one of the key tables, when `whole` has it: the lookups for
// client platforms and FFmpeg bundles alike.
template <class Whole, class Entry, class Row, std::size_t N>
const Entry* find_entry(const Whole& whole, std::string_view key, const std::array<Row, N>& table,
                        std::optional<Entry> Whole::*Row::*member) {
  for (const Row& row : table) {
    if (row.key == key) {
      // Two steps: row.*member gives the row's pointer to a member of Whole, and applying that to
      // whole gives the optional entry.
      const std::optional<Entry>& entry = whole.*(row.*member);
      return entry ? &*entry : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

// A failed read returns only the error; whatever had been filled in by then is discarded with the
// local object.
Result<LatestVersions> parse_latest_versions(std::string_view text) {
  LatestVersions latest;
  const Record root{.type_name = "LatestVersions",
                    .open = [&latest] { return latest_fields(latest); }};
  if (auto read = json::read(text, root); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return latest;
}

const PlatformVersionInfo* find_platform(const VersionInfo& client, std::string_view platform_key) {
  return find_entry(client, platform_key, kClientPlatformKeys, &ClientPlatformKey::entry);
}

// A platform entry wins over the client's general addresses, and within either, update_url wins
// over url. Each address keeps its own digest: with update_url and sha256 set but update_sha256
// absent, the result has no digest rather than the one belonging to url. Empty when there is no
// platform entry and neither general address is set.
std::optional<ClientDownload> client_download(const VersionInfo& client,
                                              std::string_view platform_key) {
  if (const PlatformVersionInfo* platform = find_platform(client, platform_key)) {
    if (platform->update_url) {
      return ClientDownload{*platform->update_url, platform->update_sha256};
    }
    return ClientDownload{platform->url, platform->sha256};
  }
  if (client.update_url) {
    return ClientDownload{*client.update_url, client.update_sha256};
  }
  if (client.url) {
    return ClientDownload{*client.url, client.sha256};
  }
  return std::nullopt;
}

std::optional<std::string> client_download_url(const VersionInfo& client,
                                               std::string_view platform_key) {
  std::optional<ClientDownload> download = client_download(client, platform_key);
  return download ? std::optional<std::string>(std::move(download->url)) : std::nullopt;
}

// Without client_sha256 the platform's patches are ignored, even an exact match. Otherwise version
// and digest must both agree, so a client of the right version with different contents gets null;
// among duplicates the first listed wins.
const ClientPatch* find_patch(const PlatformVersionInfo& platform, std::string_view from,
                              std::string_view from_sha256) {
  if (!platform.client_sha256) {
    return nullptr;
  }
  const auto found = std::ranges::find_if(platform.patches, [&](const ClientPatch& patch) {
    return patch.from == from && patch.from_sha256 == from_sha256;
  });
  return found != platform.patches.end() ? &*found : nullptr;
}

// Null covers three cases: no launcher section, an unknown platform key, and a known platform
// without a package.
const LauncherInfo* find_launcher(const LatestVersions& manifest, std::string_view platform_key) {
  if (!manifest.launcher) {
    return nullptr;
  }
  return find_entry(*manifest.launcher, platform_key, kClientPlatformKeys,
                    &ClientPlatformKey::launcher);
}

const FfmpegInfo* find_ffmpeg(const LatestVersions& manifest, std::string_view ffmpeg_key) {
  return find_entry(manifest, ffmpeg_key, kFfmpegKeys, &FfmpegKey::bundle);
}

}  // namespace wickerloom
