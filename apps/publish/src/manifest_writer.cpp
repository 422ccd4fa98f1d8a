/*
 * Builds the release manifest as JSON text and checks that the launcher's parser reads it back
 * unchanged. manifest_text writes an Announcement, and check_reads_back parses such text, compares
 * it with the Announcement that was meant and, given a public key, verifies the signatures of what
 * it finds. current_manifest reads a manifest already on disk through the same parser, and utc_now
 * makes a UTC time stamp as text. Writer and checker walk the same key tables, so a key added to a
 * table is covered by both.
 */
#include "manifest_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "platform/whole_file.hpp"
#include "release/signed_records.hpp"
#include "support.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

namespace {

// Two null pointers mean the bundle is absent on both sides and count as equal; one null is a
// difference. Optional hashes and signatures match only if both are absent or both hold the same
// text.
bool same_bundle(const FfmpegInfo* read, const FfmpegInfo* meant) {
  if (read == nullptr || meant == nullptr) {
    return read == meant;
  }
  return read->version == meant->version && read->url == meant->url &&
         read->files == meant->files && read->sha256 == meant->sha256 &&
         read->signature == meant->signature;
}

bool same_launcher(const LauncherInfo* read, const LauncherInfo* meant) {
  if (read == nullptr || meant == nullptr) {
    return read == meant;
  }
  return read->version == meant->version && read->url == meant->url &&
         read->sha256 == meant->sha256 && read->size == meant->size &&
         read->signature == meant->signature;
}

// Order and length count too: the same patches in another order are a difference.
bool same_patches(const std::vector<ClientPatch>& read, const std::vector<ClientPatch>& meant) {
  return std::ranges::equal(read, meant, [](const ClientPatch& a, const ClientPatch& b) {
    return a.from == b.from && a.from_sha256 == b.from_sha256 && a.url == b.url &&
           a.sha256 == b.sha256 && a.size == b.size && a.signature == b.signature;
  });
}

}  // namespace

std::string utc_now() {
  using namespace std::chrono;
  // The seconds are split at midnight into a date and a time of day. For example, 90061 seconds
  // after the epoch is day 1 plus 3661 seconds, written 1970-01-02T01:01:01Z.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text.data();
}

// ordered_json keeps members in insertion order, and the loops follow the key tables, not the
// maps, so the tables fix the order of the entries. Keys that no table lists are not written.
std::string manifest_text(const Announcement& announcement) {
  using Json = nlohmann::ordered_json;
  Json client = Json::object();
  client["version"] = announcement.client_version;
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    if (const auto url = announcement.client_urls.find(platform.key);
        url != announcement.client_urls.end()) {
      Json entry{{"url", url->second.url}};
      // An absent optional is left out of the entry here, whereas the patch records below always
      // carry their hashes and size, with empty text or 0 for a missing value.
      if (url->second.sha256) {
        entry["sha256"] = *url->second.sha256;
      }
      if (url->second.signature) {
        entry["signature"] = *url->second.signature;
      }
      if (url->second.client_sha256) {
        entry["client_sha256"] = *url->second.client_sha256;
      }
      if (!url->second.patches.empty()) {
        Json patches = Json::array();
        for (const ClientPatch& patch : url->second.patches) {
          Json item{{"from", patch.from},
                    {"from_sha256", patch.from_sha256.value_or("")},
                    {"url", patch.url},
                    {"sha256", patch.sha256.value_or("")},
                    {"size", patch.size.value_or(0)}};
          if (patch.signature) {
            item["signature"] = *patch.signature;
          }
          patches.push_back(std::move(item));
        }
        entry["patches"] = std::move(patches);
      }
      client[std::string(platform.key)] = std::move(entry);
    }
  }
  Json manifest = Json::object();
  manifest["client"] = std::move(client);
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    if (const auto bundle = announcement.ffmpeg.find(ffmpeg.key);
        bundle != announcement.ffmpeg.end()) {
      Json entry{{"version", bundle->second.version},
                 {"url", bundle->second.url},
                 {"files", bundle->second.files}};
      if (bundle->second.sha256) {
        entry["sha256"] = *bundle->second.sha256;
      }
      if (bundle->second.signature) {
        entry["signature"] = *bundle->second.signature;
      }
      manifest[std::string(ffmpeg.key)] = std::move(entry);
    }
  }
  // With no launchers the member is left out altogether, not written as an empty object.
  if (!announcement.launchers.empty()) {
    Json launchers = Json::object();
    for (const ClientPlatformKey& platform : kClientPlatformKeys) {
      if (const auto launcher = announcement.launchers.find(platform.key);
          launcher != announcement.launchers.end()) {
        Json entry{{"version", launcher->second.version},
                   {"url", launcher->second.url},
                   {"sha256", launcher->second.sha256.value_or("")},
                   {"size", launcher->second.size.value_or(0)}};
        if (launcher->second.signature) {
          entry["signature"] = *launcher->second.signature;
        }
        launchers[std::string(platform.key)] = std::move(entry);
      }
    }
    manifest["launcher"] = std::move(launchers);
  }
  manifest["updated"] = announcement.updated;
  // Every text in it has been checked to be UTF-8; replacing rather than throwing keeps dump
  // from ever throwing regardless.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A signature that fails returns at once, while a differing field is only noted in wrong and
// reported after all sections are done. Each difference overwrites the one before, so the message
// names the last. Without public_key no signature is checked.
Result<void> check_reads_back(std::string_view text, const Announcement& meant,
                              const std::optional<std::string>& public_key) {
  auto read = parse_latest_versions(text);
  if (!read) {
    return fail("the launcher would not read the new manifest (" + read.error().message() + ")");
  }
  std::string wrong;
  if (read->client.version != meant.client_version) {
    wrong = "client version";
  }
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    const auto url = meant.client_urls.find(platform.key);
    const PlatformVersionInfo* expected = url == meant.client_urls.end() ? nullptr : &url->second;
    const PlatformVersionInfo* found = find_platform(read->client, platform.key);
    // The first test settles the cases where just one side is null. Past it both are null or both
    // are set, so expected can be read whenever found is not null.
    if ((found == nullptr) != (expected == nullptr) ||
        (found != nullptr &&
         (found->url != expected->url || found->update_url != expected->update_url ||
          found->sha256 != expected->sha256 || found->signature != expected->signature ||
          found->client_sha256 != expected->client_sha256 ||
          !same_patches(found->patches, expected->patches)))) {
      wrong = "the " + std::string(platform.key) + " client's address";
    }
    if (public_key && found != nullptr) {
      // Each patch is checked against the version and client hash that were read back, with an
      // absent hash passed as empty text.
      for (const ClientPatch& patch : found->patches) {
        if (auto trusted = check_patch_signature(patch, platform.key, read->client.version,
                                                 found->client_sha256.value_or(""), *public_key);
            !trusted) {
          return fail("internal error: a launcher would refuse the new manifest's patch (" +
                      trusted.error().message() + ")");
        }
      }
    }
    if (public_key && found != nullptr) {
      if (auto trusted = check_client_signature(read->client, platform.key, *public_key);
          !trusted) {
        return fail("internal error: a launcher would refuse the new manifest (" +
                    trusted.error().message() + ")");
      }
    }
  }
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    const auto bundle = meant.ffmpeg.find(ffmpeg.key);
    const FfmpegInfo* found = find_ffmpeg(*read, ffmpeg.key);
    // bundle is end() where none was meant, so it becomes a null pointer before any access and
    // same_bundle can tell that case.
    if (!same_bundle(found, bundle == meant.ffmpeg.end() ? nullptr : &bundle->second)) {
      wrong = "the " + std::string(ffmpeg.key) + " bundle";
    }
    // The check takes the bundle as parsed, so it covers what is left after the round trip through
    // the text.
    if (public_key && found != nullptr) {
      if (auto trusted = check_ffmpeg_signature(*found, ffmpeg.key, *public_key); !trusted) {
        return fail("a launcher built with the signing key would refuse the " +
                    std::string(ffmpeg.key) + " bundle (" + trusted.error().message() + ")");
      }
    }
  }
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    const auto launcher = meant.launchers.find(platform.key);
    const LauncherInfo* found = find_launcher(*read, platform.key);
    if (!same_launcher(found, launcher == meant.launchers.end() ? nullptr : &launcher->second)) {
      wrong = "the " + std::string(platform.key) + " launcher";
    }
    if (public_key && found != nullptr) {
      if (auto trusted = check_launcher_signature(*found, platform.key, *public_key); !trusted) {
        return fail("a launcher built with the signing key would refuse the " +
                    std::string(platform.key) + " launcher (" + trusted.error().message() + ")");
      }
    }
  }
  if (read->updated != meant.updated) {
    wrong = "the updated text";
  }
  if (!wrong.empty()) {
    return fail("internal error: the new manifest reads back with another " + wrong);
  }
  return {};
}

// Gives nullopt when the file does not exist, otherwise the parsed manifest or an error. A damaged
// manifest is an error and not nullopt, so that the caller can tell it from a folder that has none
// yet.
Result<std::optional<LatestVersions>> current_manifest(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  // Tested before error, which a missing file can set too.
  if (status.type() == fs::file_type::not_found) {
    return std::nullopt;
  }
  if (error) {
    return fail("cannot look at " + shown_path(file) + ": " + os_error_text(error));
  }
  // Anything but a regular file, such as a folder, is reported as unreadable without being opened.
  const std::optional<std::string> text =
      status.type() == fs::file_type::regular ? read_whole_file(file) : std::nullopt;
  if (!text) {
    return fail("cannot read the current manifest " + shown_path(file));
  }
  // The launcher reads the bytes it is served this way too.
  auto manifest = parse_latest_versions(to_utf8_lossy(*text));
  if (!manifest) {
    return fail(shown_path(file) + " is not a release manifest (" + manifest.error().message() +
                "); fix or remove it to publish into this folder");
  }
  return *std::move(manifest);
}

}  // namespace wickerloom::publish
