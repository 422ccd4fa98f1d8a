#include "install/installation.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "install/install_folder.hpp"
#include "install/library_swap.hpp"
#include "install/markers.hpp"
#include "install/unpack.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom {
namespace {

Result<void> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail(os_error_text(error));
  }
  return {};
}

}  // namespace

Result<void> install_client(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version) {
  auto executable = decompress_zstd(payload);
  if (!executable) {
    return std::unexpected(std::move(executable.error()));
  }
  if (auto written = write_whole_file(install_folder::client(install_dir), *executable,
                                      platform::FileKind::Executable);
      !written) {
    return written;
  }
  if (version) {
    return write_marker(install_dir / install_folder::kClientMarker, *version);
  }
  return {};
}

Result<void> install_ffmpeg(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version) {
  if (auto made = make_folder(install_dir); !made) {
    return made;
  }
  auto staging = library_swap::make_staging(install_dir);
  if (!staging) {
    return std::unexpected(std::move(staging.error()));
  }
  if (auto extracted = extract_zip(payload, *staging); !extracted) {
    std::error_code ignored;
    std::filesystem::remove_all(*staging, ignored);
    return extracted;
  }
  const auto record = [&]() -> Result<void> {
    if (version) {
      return write_marker(install_dir / install_folder::kFfmpegMarker, *version);
    }
    return {};
  };
  if (auto swapped = library_swap::swap_in(*staging, install_dir, version.value_or(""), record);
      !swapped) {
    std::error_code ignored;
    std::filesystem::remove_all(*staging, ignored);
    return swapped;
  }
  return {};
}

Result<void> install_self(const std::filesystem::path& install_dir,
                          const std::filesystem::path& running_executable) {
  if (auto made = make_folder(install_dir); !made) {
    return made;
  }
  const std::filesystem::path target = install_folder::launcher_copy(install_dir);
  if (running_executable == target) {
    return {};  // started from the installed copy
  }
  const auto bytes = read_whole_file(running_executable);
  if (!bytes) {
    return fail("Cannot read " + running_executable.string());
  }
  return write_whole_file(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
      platform::FileKind::Executable);
}

}  // namespace wickerloom
