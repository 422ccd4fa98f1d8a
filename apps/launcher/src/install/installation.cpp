#include "install/installation.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "install/client_patch.hpp"
#include "install/install_folder.hpp"
#include "install/library_swap.hpp"
#include "install/markers.hpp"
#include "install/unpack.hpp"
#include "integrity/sha256.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom {
namespace {

// Fills a fresh staging folder with `fill`, then swaps its files into the install folder.
template <typename Fill>
Result<void> swap_in_from_staging(const std::filesystem::path& install_dir,
                                  const library_swap::Commit& commit,
                                  const platform::FileWaitReport& on_wait, Fill&& fill) {
  if (auto made = platform::make_folders(install_dir); !made) {
    return made;
  }
  auto staging = library_swap::make_staging(install_dir);
  if (!staging) {
    return std::unexpected(std::move(staging.error()));
  }
  auto done = std::forward<Fill>(fill)(*staging);
  if (done) {
    done = library_swap::swap_in(*staging, install_dir, commit, on_wait);
  }
  if (!done) {
    // What stays is removed by a later start's clean-up.
    static_cast<void>(platform::remove_all(*staging, on_wait));
  }
  return done;
}

// Writes the client straight into its file in the staging folder as `decode` hands it over, so the
// program is never held in memory whole, and the disk takes each piece while the next is decoded.
// The staging folder is the launcher's own until the swap, so the file needs no name of its own
// while it is written; it must be on the disk before the swap, or a crash could leave a marker
// beside a truncated program.
template <typename Decode>
Result<void> write_client(const std::filesystem::path& file, Decode&& decode) {
  auto output = platform::OutputFile::create(file, platform::FileKind::Executable);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  auto decoded = std::forward<Decode>(decode)([&](std::span<const std::uint8_t> piece) {
    auto written = output->write(piece);
    if (written) {
      output->start_writeback();
    }
    return written;
  });
  if (!decoded) {
    return decoded;
  }
  if (auto flushed = output->flush_to_disk(); !flushed) {
    return flushed;
  }
  return output->close();
}

}  // namespace

Result<PatchedInstall> install_patched_client(const std::filesystem::path& install_dir,
                                              std::span<const std::uint8_t> patch,
                                              std::string_view client_sha256,
                                              std::optional<std::string_view> version,
                                              const platform::FileWaitReport& on_wait) {
  const std::filesystem::path installed = install_folder::client(install_dir);
  const auto reference = read_whole_file_resident(installed);
  if (!reference) {
    return PatchedInstall{Error("Cannot read " + path_text_utf8(installed))};
  }
  auto hasher = Sha256::create();
  if (!hasher) {
    return std::unexpected(std::move(hasher.error()));
  }
  // Set when the patch, not the disk, is what failed; the swap happens only without it.
  std::optional<Error> unusable;
  // Written as it is decoded, like the whole payload, and hashed on the way: the file stays in
  // the staging folder, which is thrown away, unless it is the client the release names.
  auto swapped = swap_in_from_staging(
      install_dir, {install_folder::kClientMarker, version}, on_wait,
      [&](const std::filesystem::path& staging) -> Result<void> {
        bool writing_failed = false;
        bool patch_failed = false;
        auto written =
            write_client(staging / install_folder::kClient, [&](const DecodedSink& sink) {
              auto applied = apply_client_patch(patch, reference->bytes(),
                                                [&](std::span<const std::uint8_t> piece) {
                                                  hasher->update(piece);
                                                  auto taken = sink(piece);
                                                  writing_failed = !taken.has_value();
                                                  return taken;
                                                });
              patch_failed = !applied && !writing_failed;
              return applied;
            });
        if (!written) {
          if (patch_failed) {
            unusable = written.error();
          }
          return written;
        }
        const auto digest = hasher->hex_digest();
        if (!digest) {
          return std::unexpected(std::move(digest.error()));
        }
        if (*digest != client_sha256) {
          unusable = Error("The patched client is not the one the release names");
          return std::unexpected(*unusable);
        }
        return {};
      });
  if (unusable) {
    return PatchedInstall{std::move(unusable)};
  }
  if (!swapped) {
    return std::unexpected(std::move(swapped.error()));
  }
  return PatchedInstall{};
}

Result<void> install_client(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version,
                            const platform::FileWaitReport& on_wait) {
  // Swapped in like the libraries rather than written over: Windows refuses to replace the file
  // of a client that is still running, but lets it be renamed aside.
  return swap_in_from_staging(install_dir, {install_folder::kClientMarker, version}, on_wait,
                              [&](const std::filesystem::path& staging) {
                                return write_client(staging / install_folder::kClient,
                                                    [&](const DecodedSink& sink) {
                                                      return decompress_zstd_to(payload, sink);
                                                    });
                              });
}

Result<void> install_ffmpeg(const std::filesystem::path& install_dir,
                            std::span<const std::uint8_t> payload,
                            std::optional<std::string_view> version,
                            const platform::FileWaitReport& on_wait) {
  return swap_in_from_staging(
      install_dir, {install_folder::kFfmpegMarker, version}, on_wait,
      [&](const std::filesystem::path& staging) { return extract_zip(payload, staging); });
}

Result<void> install_launcher(const std::filesystem::path& install_dir,
                              std::span<const std::uint8_t> payload, std::string_view version,
                              const platform::FileWaitReport& on_wait) {
  return swap_in_from_staging(install_dir, {install_folder::kLauncherMarker, version}, on_wait,
                              [&](const std::filesystem::path& staging) {
                                return write_client(staging / install_folder::kLauncherCopy,
                                                    [&](const DecodedSink& sink) {
                                                      return decompress_zstd_to(payload, sink);
                                                    });
                              });
}

Result<void> install_self(const std::filesystem::path& install_dir,
                          const std::filesystem::path& running_executable, std::string_view version,
                          const platform::FileWaitReport& on_wait) {
  if (auto made = platform::make_folders(install_dir); !made) {
    return made;
  }
  const std::filesystem::path target = install_folder::launcher_copy(install_dir);
  if (running_executable == target) {
    // Started from the installed copy, which a release put there or an earlier start copied.
    return write_marker(install_dir / install_folder::kLauncherMarker, version, on_wait);
  }
  const auto bytes = read_whole_file_resident(running_executable);
  if (!bytes) {
    return fail("Cannot read " + path_text_utf8(running_executable));
  }
  return swap_in_from_staging(install_dir, {install_folder::kLauncherMarker, version}, on_wait,
                              [&](const std::filesystem::path& staging) {
                                return write_client(
                                    staging / install_folder::kLauncherCopy,
                                    [&](const DecodedSink& sink) { return sink(bytes->bytes()); });
                              });
}

}  // namespace wickerloom
