#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "platform/files.hpp"

// The steps that put a downloaded release, and the launcher itself, into the install folder.
// Each takes everything it works on as arguments; the caller words the failure for the user.
// `on_wait` hears of each wait for a file that another program (a virus scanner) holds open for a
// moment; see platform/files.hpp.
namespace wickerloom {

// Decodes the zstd payload into the client program, replaces the installed one as a whole, and
// then records `version` (when given) in the client's marker.
Result<void> install_client(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version,
                            const platform::FileWaitReport& on_wait = {});

// What became of a patch that was installed without a failure of the installation itself.
struct PatchedInstall {
  // Why the patch cannot make the client the release names (a missing client, a patch made from
  // another one, a damaged patch, a digest that differs: "The patched client is not the one the
  // release names"), for which the whole client is the cure; nothing when it was installed.
  std::optional<Error> unusable;
};

// Applies `patch` (see client_patch.hpp) to the installed client, checks that the client it makes
// has the digest `client_sha256`, and puts it in place as install_client does. The installed
// client is left as it was on any failure. A failure to write or swap the files is the error,
// never taken for a fault of the patch: fetching the whole client would only fail the same way.
Result<PatchedInstall> install_patched_client(const std::filesystem::path& install_dir,
                                              std::span<const std::uint8_t> patch,
                                              std::string_view client_sha256,
                                              std::optional<std::string_view> version,
                                              const platform::FileWaitReport& on_wait = {});

// Unpacks the libraries' archive and puts the whole set into the install folder in place of the
// old one, then records `version` (when given) in the libraries' marker. On failure the old set
// is there as it was.
Result<void> install_ffmpeg(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version,
                            const platform::FileWaitReport& on_wait = {});

// Decodes the zstd payload of a launcher build into the installed launcher copy, replacing it as a
// whole (a copy that is running is renamed aside, as a running client is), then records
// `version` in the launcher's marker.
Result<void> install_launcher(const std::filesystem::path& install_dir,
                              std::span<const std::uint8_t> payload, std::string_view version,
                              const platform::FileWaitReport& on_wait = {});

// Copies the running launcher, of version `version`, to its place in the install folder, so the
// Start-menu entry has a program that stays, and records the version in the launcher's marker.
// When the launcher already runs from there, only the marker is written.
Result<void> install_self(const std::filesystem::path& install_dir,
                          const std::filesystem::path& running_executable, std::string_view version,
                          const platform::FileWaitReport& on_wait = {});

}  // namespace wickerloom
