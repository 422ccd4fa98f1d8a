#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"

// The steps that put a downloaded release, and the launcher itself, into the install folder.
// Each takes everything it works on as arguments; the caller words the failure for the user.
namespace wickerloom {

// Decodes the zstd payload into the client program, replaces the installed one as a whole, and
// then records `version` (when given) in the client's marker.
Result<void> install_client(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version);

// Applies `patch` (see client_patch.hpp) to the installed client, checks that the client it makes
// has the digest `client_sha256`, and puts it in place as install_client does. The installed
// client is left as it was on any failure: a missing client, a patch made from another one, a
// digest that differs ("The patched client is not the one the release names").
Result<void> install_patched_client(const std::filesystem::path& install_dir,
                                    std::span<const std::uint8_t> patch,
                                    std::string_view client_sha256,
                                    std::optional<std::string_view> version);

// Unpacks the libraries' archive and puts the whole set into the install folder in place of the
// old one, then records `version` (when given) in the libraries' marker. On failure the old set
// is there as it was.
Result<void> install_ffmpeg(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version);

// Copies the running launcher to its place in the install folder, so the Start-menu entry has a
// program that stays. Nothing to do when the launcher already runs from there.
Result<void> install_self(const std::filesystem::path& install_dir,
                          const std::filesystem::path& running_executable);

}  // namespace wickerloom
