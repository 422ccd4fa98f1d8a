#include "release/manifest.hpp"

#include <array>
#include <utility>

#include "json/strict_json.hpp"

namespace wickerloom {
namespace {

using json::Field;
using json::Record;

template <class T, class FieldsOf>
Record optional_record(std::string_view type_name, std::optional<T>& slot, FieldsOf fields_of) {
  return Record{.type_name = type_name, .nullable = true, .open = [&slot, fields_of] {
                  return fields_of(slot.emplace());
                }};
}

std::vector<Field> platform_fields(PlatformVersionInfo& info) {
  return {{"url", true, &info.url}, {"update_url", false, &info.update_url}};
}

Record platform_record(std::optional<PlatformVersionInfo>& slot) {
  return optional_record("PlatformVersionInfo", slot, platform_fields);
}

std::vector<Field> version_fields(VersionInfo& info) {
  return {
      {"version", true, &info.version},
      {"url", false, &info.url},
      {"update_url", false, &info.update_url},
      {"windows-x64", false, platform_record(info.windows_x64)},
      {"windows-arm64", false, platform_record(info.windows_arm64)},
      {"macos-arm64", false, platform_record(info.macos_arm64)},
      {"macos-x64", false, platform_record(info.macos_x64)},
      {"linux-x64", false, platform_record(info.linux_x64)},
      {"linux-arm64", false, platform_record(info.linux_arm64)},
  };
}

std::vector<Field> ffmpeg_fields(FfmpegInfo& info) {
  return {{"version", true, &info.version}, {"url", true, &info.url}, {"files", true, &info.files}};
}

Record ffmpeg_record(std::optional<FfmpegInfo>& slot) {
  return optional_record("FfmpegInfo", slot, ffmpeg_fields);
}

std::vector<Field> latest_fields(LatestVersions& latest) {
  return {
      {"client", true,
       Record{.type_name = "VersionInfo",
              .open = [&latest] { return version_fields(latest.client); }}},
      {"ffmpeg-windows-x64", false, ffmpeg_record(latest.ffmpeg_windows_x64)},
      {"ffmpeg-windows-arm64", false, ffmpeg_record(latest.ffmpeg_windows_arm64)},
      {"updated", true, &latest.updated},
  };
}

}  // namespace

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
  const std::array<std::pair<std::string_view, const std::optional<PlatformVersionInfo>*>, 6>
      entries{{
          {"windows-x64", &client.windows_x64},
          {"windows-arm64", &client.windows_arm64},
          {"macos-arm64", &client.macos_arm64},
          {"macos-x64", &client.macos_x64},
          {"linux-x64", &client.linux_x64},
          {"linux-arm64", &client.linux_arm64},
      }};
  for (const auto& [key, entry] : entries) {
    if (key == platform_key) {
      return *entry ? &**entry : nullptr;
    }
  }
  return nullptr;
}

std::optional<std::string> client_download_url(const VersionInfo& client,
                                               std::string_view platform_key) {
  if (const PlatformVersionInfo* platform = find_platform(client, platform_key)) {
    return platform->update_url.value_or(platform->url);
  }
  if (client.update_url) {
    return client.update_url;
  }
  return client.url;
}

const FfmpegInfo* find_ffmpeg(const LatestVersions& manifest, std::string_view ffmpeg_key) {
  const std::optional<FfmpegInfo>* bundle =
      ffmpeg_key == "ffmpeg-windows-arm64" ? &manifest.ffmpeg_windows_arm64
      : ffmpeg_key == "ffmpeg-windows-x64" ? &manifest.ffmpeg_windows_x64
                                           : nullptr;
  return bundle != nullptr && *bundle ? &**bundle : nullptr;
}

}  // namespace wickerloom
