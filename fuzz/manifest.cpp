// The release manifest reader. Whatever it accepts must be what the JSON library reads from the
// same text by the manifest's rules, its lookups must agree with the records, and the records
// written out again must read back the same; whatever it refuses, the library must refuse too
// (or be unable to judge), and the message must point inside the text.

#include "release/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_model.hpp"
#include "property.hpp"

namespace {

using nlohmann::json;
using namespace wickerloom;
using fuzz::require;

// An absent value becomes JSON null while an empty string stays a string, so the two remain
// distinct when records are compared.
json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

// Absent members are written as null, or left out when `explicit_nulls` is off: the reader must
// take both for absent, and the explicit form also serves to compare records whole.
void put(json& object, std::string_view key, json value, bool explicit_nulls) {
  // A null value leaves the key out altogether unless nulls are asked for, so callers pass the
  // result of the writers below without testing it first.
  if (!value.is_null() || explicit_nulls) {
    object[std::string(key)] = std::move(value);
  }
}

json write_platform(const std::optional<PlatformVersionInfo>& platform, bool explicit_nulls) {
  if (!platform) {
    return nullptr;
  }
  // The nested braces make an object because each inner list is a pair starting with a string; any
  // other shape would turn the whole into an array.
  json object = {{"url", platform->url}};
  put(object, "update_url", optional_text(platform->update_url), explicit_nulls);
  return object;
}

json write_ffmpeg(const std::optional<FfmpegInfo>& bundle) {
  if (!bundle) {
    return nullptr;
  }
  // An empty file list is written as an empty array, not null, so `put` keeps it in both forms and
  // the bundle still satisfies the rule that `files` must be an array.
  return {{"version", bundle->version}, {"url", bundle->url}, {"files", bundle->files}};
}

json write_manifest(const LatestVersions& manifest, bool explicit_nulls) {
  json client = {{"version", manifest.client.version}};
  put(client, "url", optional_text(manifest.client.url), explicit_nulls);
  put(client, "update_url", optional_text(manifest.client.update_url), explicit_nulls);
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    // `.*` binds looser than `.`, so this applies the member pointer `platform.entry` to
    // `manifest.client`. The same key tables drive the writer, the model and the lookup checks, so
    // an entry added to a table reaches all three.
    put(client, platform.key, write_platform(manifest.client.*platform.entry, explicit_nulls),
        explicit_nulls);
  }
  json document = {{"client", std::move(client)}, {"updated", manifest.updated}};
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    put(document, ffmpeg.key, write_ffmpeg(manifest.*ffmpeg.bundle), explicit_nulls);
  }
  return document;
}

// The manifest's rules applied to the library's document; nothing when they refuse it.
std::optional<LatestVersions> model_manifest(const json& document) {
  // Well-formed JSON may also be an array or a bare number, which has no members to read.
  if (!document.is_object()) {
    return std::nullopt;
  }
  fuzz::RecordModel model;
  LatestVersions manifest;
  // The model's `valid` flag only ever goes from true to false, so reading goes on after a bad
  // value and the verdict is taken once, at the end.
  if (const json* client = model.record(document, "client", true)) {
    manifest.client.version = model.text(*client, "version");
    manifest.client.url = model.optional_text(*client, "url");
    manifest.client.update_url = model.optional_text(*client, "update_url");
    for (const ClientPlatformKey& platform : kClientPlatformKeys) {
      // A null result here means either an absent record, which is fine, or a value that is no
      // object, which has already cleared `valid`.
      if (const json* entry = model.record(*client, platform.key, false)) {
        manifest.client.*platform.entry =
            PlatformVersionInfo{.url = model.text(*entry, "url"),
                                .update_url = model.optional_text(*entry, "update_url")};
      }
    }
  }
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    if (const json* entry = model.record(document, ffmpeg.key, false)) {
      FfmpegInfo bundle{.version = model.text(*entry, "version"), .url = model.text(*entry, "url")};
      const json* files = model.member(*entry, "files");
      // Once a bundle is present its `files` member is required: missing or null refuses the
      // manifest, while an empty array passes.
      if (files == nullptr || !files->is_array()) {
        model.valid = false;
      } else {
        for (const json& file : *files) {
          model.valid = model.valid && file.is_string();
          // `get<std::string>` throws on a value that is not a string, so a placeholder goes in
          // instead; the cleared flag discards the whole manifest later.
          bundle.files.push_back(file.is_string() ? file.get<std::string>() : std::string());
        }
      }
      manifest.*ffmpeg.bundle = std::move(bundle);
    }
  }
  manifest.updated = model.text(document, "updated");
  return model.valid ? std::optional(std::move(manifest)) : std::nullopt;
}

// Records are compared through their written form, so a member that `write_manifest` leaves out
// can differ without being noticed here.
bool same_records(const LatestVersions& a, const LatestVersions& b) {
  return write_manifest(a, true) == write_manifest(b, true);
}

void check_lookups(const LatestVersions& manifest) {
  const VersionInfo& client = manifest.client;
  const std::optional<std::string> fallback = client.update_url ? client.update_url : client.url;
  for (const ClientPlatformKey& platform : kClientPlatformKeys) {
    const std::optional<PlatformVersionInfo>& entry = client.*platform.entry;
    // Addresses are compared, not contents: the lookup must point at the record inside `client`,
    // not at a copy.
    require(find_platform(client, platform.key) == (entry ? &*entry : nullptr),
            "find_platform gives the platform's record");
    // A platform with its own record never falls back to the release's package: with only `url`
    // set to "a" it gives "a", even if the release has an `update_url`.
    require(client_download_url(client, platform.key) ==
                (entry ? entry->update_url.value_or(entry->url) : fallback),
            "client_download_url prefers the platform's update_url, then its url");
  }
  require(find_platform(client, "plan9-x64") == nullptr, "an unknown platform has no record");
  require(client_download_url(client, "plan9-x64") == fallback,
          "an unknown platform downloads the release's own package");
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    const std::optional<FfmpegInfo>& bundle = manifest.*ffmpeg.bundle;
    require(find_ffmpeg(manifest, ffmpeg.key) == (bundle ? &*bundle : nullptr),
            "find_ffmpeg gives the bundle's record");
  }
  require(find_ffmpeg(manifest, "ffmpeg-plan9-x64") == nullptr, "an unknown bundle is absent");
}

// "... at line L column C", with the place inside the text.
bool points_inside(std::string_view message, std::string_view text) {
  // The last occurrence is taken, so the same words earlier in the message do no harm.
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) {
    return false;
  }
  std::size_t line = 0;
  std::size_t column = 0;
  const char* end = message.data() + message.size();
  // The 9 skips " at line " and the 8 below is the length of " column ". For an unsigned number
  // `from_chars` takes neither a sign nor leading spaces, so the wording must match exactly.
  auto read = std::from_chars(message.data() + at + 9, end, line);
  if (read.ec != std::errc{} || std::string_view(read.ptr, end).substr(0, 8) != " column ") {
    return false;
  }
  read = std::from_chars(read.ptr + 8, end, column);
  // Nothing may follow the column, and lines count from 1.
  if (read.ec != std::errc{} || read.ptr != end || line == 0) {
    return false;
  }
  std::size_t line_start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    line_start = text.find('\n', line_start);
    if (line_start == std::string_view::npos) {
      return false;
    }
    ++line_start;
  }
  const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
  return column <= line_end - line_start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<LatestVersions> parsed = parse_latest_versions(text);
  const fuzz::LibraryRead library = fuzz::library_read(text);

  if (!parsed) {
    require(points_inside(parsed.error().message(), text), "a refusal says where, inside the text");
    // The model is consulted only for a valid verdict; for the other two the refusal stands
    // without it.
    require(library.verdict != fuzz::Verdict::kValid || !model_manifest(library.document),
            "refuses only what the library or the manifest's rules refuse");
    return 0;
  }
  require(library.verdict != fuzz::Verdict::kInvalid, "accepts only what the library accepts");
  if (library.verdict == fuzz::Verdict::kValid) {
    const std::optional<LatestVersions> model = model_manifest(library.document);
    require(model.has_value(), "accepts only what the manifest's rules accept");
    require(same_records(*parsed, *model), "reads what the library reads");
  }
  // These checks need only the parsed records, so they also run when the library could not decide.
  check_lookups(*parsed);
  for (const bool explicit_nulls : {false, true}) {
    // The form without nulls is written compactly and the other indented by two, so the reader
    // meets both layouts. `dump` throws on a string that is not valid UTF-8, and nothing here
    // catches that.
    const Result<LatestVersions> again = parse_latest_versions(
        write_manifest(*parsed, explicit_nulls).dump(explicit_nulls ? 2 : -1));
    require(again && same_records(*parsed, *again), "the records written out read back the same");
  }
  return 0;
}
