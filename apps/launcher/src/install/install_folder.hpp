#pragma once

#include <filesystem>
#include <string_view>

// The names the launcher gives its own files in the install folder. Everything else there (the
// FFmpeg libraries, whatever the client writes) belongs to the release or to the client.
namespace wickerloom::install_folder {

inline constexpr std::string_view kClient = "client.exe";
inline constexpr std::string_view kClientMarker = "client_version.txt";
inline constexpr std::string_view kFfmpegMarker = "ffmpeg_version.txt";
inline constexpr std::string_view kLauncherCopy = "wickerloom-launcher.exe";
// The version of the launcher copy: the running launcher's when it copied itself, a launcher
// build's when one came with a release.
inline constexpr std::string_view kLauncherMarker = "launcher_version.txt";
// The settings' file name, which a release must not take either wherever the settings live.
inline constexpr std::string_view kSettings = "launcher_config.json";
// The serial of the newest signed release statement a launcher has accepted.
inline constexpr std::string_view kReleaseSerial = "release_serial.txt";

// Whether two file names are one on Windows, which ignores the case of ASCII letters.
bool same_file_name(std::string_view a, std::string_view b);

// True for the launcher's own names, compared as Windows compares file names (ignoring case):
// a release archive that brought a file of such a name would overwrite the launcher's records or
// its programs.
bool is_reserved_name(std::string_view name);

inline std::filesystem::path client(const std::filesystem::path& install_dir) {
  return install_dir / kClient;
}

inline std::filesystem::path launcher_copy(const std::filesystem::path& install_dir) {
  return install_dir / kLauncherCopy;
}

}  // namespace wickerloom::install_folder
