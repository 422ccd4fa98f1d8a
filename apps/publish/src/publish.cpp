/*
 * Builds a release in memory as two growing collections: payloads, the named bytes to write, and
 * an announcement that holds their records and those carried over from the folder's current
 * manifest. Payload bytes are hashed, signed when there is a key, and recorded under a URL that
 * ends in their file name. The announcement becomes the manifest text, which is read back and,
 * with a key, given a release statement. Payloads and manifest are then staged and committed
 * together. An early return leaves the cleanup to the destructors of the folder and staging
 * objects.
 */
#include "publish.hpp"

#include <chrono>

// The run that ties the parts together: check the request, read every input, pack and check
// everything in memory, and only then write.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client_payload.hpp"
#include "ffmpeg_archive.hpp"
#include "inputs.hpp"
#include "integrity/release_signature.hpp"
#include "integrity/sha256.hpp"
#include "manifest_writer.hpp"
#include "output_folder.hpp"
#include "patch_writer.hpp"
#include "release/manifest.hpp"
#include "request.hpp"
#include "statement_writer.hpp"
#include "support.hpp"

namespace wickerloom::publish {

namespace fs = std::filesystem;

namespace {

// Each executable's key (a platform, or an earlier version) with its contents.
Result<std::vector<std::pair<std::string, std::string>>> read_executables(
    const std::vector<KeyedFile>& files, std::string_view what = "client") {
  // Keeps the request's order and stops at the first file that cannot be read. The key goes into
  // the description given to read_input, for example "the 1.1.0 client executable" for an earlier
  // version.
  std::vector<std::pair<std::string, std::string>> executables;
  for (const KeyedFile& file : files) {
    auto contents =
        read_input(file.file, "the " + file.key + " " + std::string(what) + " executable");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    executables.emplace_back(file.key, *std::move(contents));
  }
  return executables;
}

}  // namespace

Result<PublishedRelease> publish_release(const PublishRequest& request) {
  if (auto checked = check_request(request); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto base_url = base_url_of(request.base_url);
  if (!base_url) {
    return std::unexpected(std::move(base_url.error()));
  }

  // Everything read before anything is made, so a mistyped path costs nothing.
  std::optional<std::string> secret_key;
  // Stays empty without a signing key, and check_reads_back then gets no key to test the records
  // with.
  std::optional<std::string> public_key;
  if (request.signing_key) {
    auto text = read_input(*request.signing_key, "the signing key");
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    // Drops the line end an editor or keygen may leave after the key. For 44 characters and a
    // newline, end is 43 and 44 characters are kept. A file of nothing but whitespace gives npos
    // and is cut to an empty text.
    const std::size_t end = text->find_last_not_of(" \t\r\n");
    secret_key = text->substr(0, end == std::string::npos ? 0 : end + 1);
    // Deriving the public key here also tests the secret one, so an unusable key stops the run
    // before any packing.
    auto derived = release_public_key_of(*secret_key);
    if (!derived) {
      return fail(shown_path(*request.signing_key) + ": " + derived.error().message());
    }
    public_key = *std::move(derived);
  }
  // Has three outcomes: an error, a signature, or success holding nullopt when the run has no key.
  // The callers' `!signature` therefore tests for failure only, and in an unsigned run they store
  // the empty optional in the record as it is.
  const auto sign = [&](const SignedRelease& release) -> Result<std::optional<std::string>> {
    if (!secret_key) {
      return std::nullopt;
    }
    auto signature = sign_release(*secret_key, signed_text(release));
    if (!signature) {
      return std::unexpected(std::move(signature.error()));
    }
    return *std::move(signature);
  };
  auto executables = read_executables(request.clients);  // platform, contents
  if (!executables) {
    return std::unexpected(std::move(executables.error()));
  }
  auto earlier_executables = read_executables(request.patches_from);  // version, contents
  if (!earlier_executables) {
    return std::unexpected(std::move(earlier_executables.error()));
  }
  auto launchers = read_executables(request.launchers, "launcher");  // platform, contents
  if (!launchers) {
    return std::unexpected(std::move(launchers.error()));
  }
  std::map<std::string, std::vector<Library>, std::less<>> libraries;  // arch -> libraries
  std::map<std::string, Bytes, std::less<>> ready_archives;            // arch -> archive
  for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
    auto read = read_libraries(request, ffmpeg.arch);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    // An architecture without libraries gets no entry, so finding one later means there is
    // something to build from.
    if (!read->empty()) {
      libraries.emplace(ffmpeg.arch, *std::move(read));
    }
  }
  for (const KeyedFile& zip : request.ffmpeg_zips) {
    auto contents = read_input(zip.file, "the FFmpeg archive");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    ready_archives.emplace(zip.key, Bytes(contents->begin(), contents->end()));
  }
  const fs::path manifest_file = request.output / kManifestName;
  // Two layers: the outer one fails when a manifest is there but unreadable, the inner one is
  // empty when there is none. Below, `*previous` asks whether a manifest exists and `**previous`
  // is its contents.
  auto previous = current_manifest(manifest_file);
  if (!previous) {
    return std::unexpected(std::move(previous.error()));
  }

  // The order of output, work and staging matters, as they are destroyed in reverse. On an early
  // return the temporaries go first, then the work folder, and only then can the folders made here
  // be empty enough to remove.
  auto output = OutputFolder::prepare(request.output);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  auto work = WorkFolder::create(request.output);
  if (!work) {
    return std::unexpected(std::move(work.error()));
  }

  Announcement announcement{.client_version = request.client_version,
                            .client_urls = {},
                            .ffmpeg = {},
                            .updated = request.updated.value_or(utc_now())};
  // Holds the bytes until everything has been checked. Names, digests and sizes go into the
  // records before the bytes are moved in here, because a moved-from payload no longer has them.
  std::vector<std::pair<std::string, Bytes>> payloads;  // file name, contents
  for (const auto& [platform, executable] : *executables) {
    auto payload = client_payload(platform, executable);
    if (!payload) {
      return std::unexpected(std::move(payload.error()));
    }
    std::string name = "client-" + request.client_version + "-" + platform + ".zst";
    // This digest covers the compressed bytes as they are served; client_digest below covers the
    // executable they unpack to.
    auto digest = sha256_hex(*payload);
    if (!digest) {
      return std::unexpected(std::move(digest.error()));
    }
    auto signature = sign({"client", platform, request.client_version, *digest, std::nullopt});
    if (!signature) {
      return std::unexpected(std::move(signature.error()));
    }
    auto client_digest = sha256_hex(bytes_of(executable));
    if (!client_digest) {
      return std::unexpected(std::move(client_digest.error()));
    }
    PlatformVersionInfo record;
    record.url = *base_url + "/" + name;
    record.sha256 = *std::move(digest);
    record.signature = *std::move(signature);
    record.client_sha256 = *client_digest;
    payloads.emplace_back(std::move(name), *std::move(payload));
    // Makes one patch for each earlier version. Nothing here ties an earlier executable to a
    // platform, so this relies on the request having a single client platform when it lists
    // patches.
    for (const auto& [from, earlier] : *earlier_executables) {
      auto patch =
          client_patch("the " + platform + " client patch from " + from, earlier, executable);
      if (!patch) {
        return std::unexpected(std::move(patch.error()));
      }
      auto patch_digest = sha256_hex(*patch);
      auto from_digest = sha256_hex(bytes_of(earlier));
      if (!patch_digest || !from_digest) {
        return fail("cannot compute the digests of the " + platform + " client patch");
      }
      // Patches do not go through sign: their signed text also covers the earlier version, its
      // digest and the digest of the resulting client. The digests are copied into that text here
      // and moved into the record only afterwards.
      std::optional<std::string> patch_signature;
      if (secret_key) {
        auto signed_patch = sign_release(*secret_key, signed_patch_text({
                                                          .key = platform,
                                                          .version = request.client_version,
                                                          .from = from,
                                                          .from_sha256 = *from_digest,
                                                          .sha256 = *patch_digest,
                                                          .client_sha256 = *client_digest,
                                                      }));
        if (!signed_patch) {
          return std::unexpected(std::move(signed_patch.error()));
        }
        patch_signature = *std::move(signed_patch);
      }
      std::string patch_name =
          "client-" + request.client_version + "-from-" + from + "-" + platform + ".zst";
      record.patches.push_back(ClientPatch{.from = from,
                                           .from_sha256 = *std::move(from_digest),
                                           .url = *base_url + "/" + patch_name,
                                           .sha256 = *std::move(patch_digest),
                                           .size = patch->size(),
                                           .signature = std::move(patch_signature)});
      payloads.emplace_back(std::move(patch_name), *std::move(patch));
    }
    announcement.client_urls.emplace(platform, std::move(record));
  }

  // With a version given, the bundles come only from this request: an architecture with neither
  // libraries nor a ready archive gets no record, even if the current manifest has one. Without a
  // version the current records are kept, and without a manifest there are none.
  if (request.ffmpeg_version) {
    for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
      const auto from_libraries = libraries.find(ffmpeg.arch);
      const auto ready = ready_archives.find(ffmpeg.arch);
      Bytes archive;
      // Libraries win when an architecture has both them and a ready archive.
      if (from_libraries != libraries.end()) {
        auto built = build_archive(from_libraries->second);
        if (!built) {
          return std::unexpected(std::move(built.error()));
        }
        archive = *std::move(built);
      } else if (ready != ready_archives.end()) {
        archive = std::move(ready->second);
      } else {
        continue;
      }
      const std::string what = "the " + std::string(ffmpeg.arch) + " FFmpeg archive";
      auto names = archive_file_names(archive);
      if (!names) {
        return fail_within(what + ": ", std::move(names.error()));
      }
      // Null for a ready archive, since this run read no separate libraries for it. Otherwise it
      // points into the map, which does not change while the pointer is in use.
      const std::vector<Library>* known =
          from_libraries != libraries.end() ? &from_libraries->second : nullptr;
      if (auto unpacks = check_unpacks(archive, *names, known, work->path()); !unpacks) {
        return fail_within(what + ": ", std::move(unpacks.error()));
      }
      std::string name =
          "ffmpeg-" + *request.ffmpeg_version + "-" + std::string(ffmpeg.arch) + ".zip";
      auto digest = sha256_hex(archive);
      if (!digest) {
        return std::unexpected(std::move(digest.error()));
      }
      auto signature = sign({"ffmpeg", ffmpeg.key, *request.ffmpeg_version, *digest, std::nullopt});
      if (!signature) {
        return std::unexpected(std::move(signature.error()));
      }
      announcement.ffmpeg.emplace(ffmpeg.key, FfmpegInfo{.version = *request.ffmpeg_version,
                                                         .url = *base_url + "/" + name,
                                                         .files = *std::move(names),
                                                         .sha256 = *std::move(digest),
                                                         .signature = *std::move(signature)});
      payloads.emplace_back(std::move(name), std::move(archive));
    }
  } else if (*previous) {
    // A client-only release keeps the libraries users already have. With a key their records
    // are signed again with it, so a release signed with a new key (a key rotation) carries no
    // record that only the old key vouches for.
    for (const FfmpegKey& ffmpeg : kFfmpegKeys) {
      if (const FfmpegInfo* bundle = find_ffmpeg(**previous, ffmpeg.key)) {
        FfmpegInfo kept = *bundle;
        // Signing needs the digest, so a kept record without one stays as it was. No payload is
        // added for a kept bundle: its URL still leads to the archive published earlier, which
        // must remain on the server.
        if (secret_key && kept.sha256) {
          auto signature = sign({"ffmpeg", ffmpeg.key, kept.version, *kept.sha256, std::nullopt});
          if (!signature) {
            return std::unexpected(std::move(signature.error()));
          }
          kept.signature = *std::move(signature);
        }
        announcement.ffmpeg.emplace(ffmpeg.key, std::move(kept));
      }
    }
  }

  for (const auto& [platform, executable] : *launchers) {
    // Packed as the client is: the same decoder installs it.
    auto payload = client_payload(platform, executable, "launcher");
    if (!payload) {
      return std::unexpected(std::move(payload.error()));
    }
    // launcher_version is dereferenced without a test, so a request that lists launchers must have
    // a version by the time it gets here.
    std::string name = "launcher-" + *request.launcher_version + "-" + platform + ".zst";
    auto digest = sha256_hex(*payload);
    if (!digest) {
      return std::unexpected(std::move(digest.error()));
    }
    auto signature = sign({"launcher", platform, *request.launcher_version, *digest, std::nullopt});
    if (!signature) {
      return std::unexpected(std::move(signature.error()));
    }
    // The size is that of the compressed payload, the bytes a launcher downloads, not of the
    // executable inside.
    announcement.launchers.emplace(platform, LauncherInfo{.version = *request.launcher_version,
                                                          .url = *base_url + "/" + name,
                                                          .sha256 = *std::move(digest),
                                                          .size = payload->size(),
                                                          .signature = *std::move(signature)});
    payloads.emplace_back(std::move(name), *std::move(payload));
  }
  // A single launcher build in the request turns this off, and platforms without a new build then
  // get no launcher record.
  if (request.launchers.empty() && *previous) {
    // Like the libraries: a release without launcher builds keeps those users may not have yet,
    // signed again with the key given.
    for (const ClientPlatformKey& platform : kClientPlatformKeys) {
      if (const LauncherInfo* launcher = find_launcher(**previous, platform.key)) {
        LauncherInfo kept = *launcher;
        if (secret_key && kept.sha256) {
          auto signature =
              sign({"launcher", platform.key, kept.version, *kept.sha256, std::nullopt});
          if (!signature) {
            return std::unexpected(std::move(signature.error()));
          }
          kept.signature = *std::move(signature);
        }
        announcement.launchers.emplace(platform.key, std::move(kept));
      }
    }
  }

  std::string manifest = manifest_text(announcement);
  // Compares the text with the announcement before the statement is added and before any payload
  // is staged.
  if (auto checked = check_reads_back(manifest, announcement, public_key); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (secret_key) {
    // One reading of the clock serves both as the time of signing and as the start of the validity
    // period: with 30 days, a statement made on 1 January expires on 31 January at the same time
    // of day.
    const auto now = std::chrono::system_clock::now();
    auto stated = with_release_statement(manifest, *secret_key, next_serial(*previous),
                                         now + std::chrono::days(request.expires_in_days), now);
    if (!stated) {
      return std::unexpected(std::move(stated.error()));
    }
    manifest = *std::move(stated);
  }

  // Goes through all payloads before the first is staged, so a conflict in the last one still
  // leaves nothing written. The manifest is not among them, as latest.json is meant to change with
  // each release.
  for (const auto& [name, bytes] : payloads) {
    if (auto unchanged = check_unchanged(request.output, name, bytes); !unchanged) {
      return std::unexpected(std::move(unchanged.error()));
    }
  }

  Staging staging(request.output);
  for (const auto& [name, bytes] : payloads) {
    if (auto staged = staging.stage({.name = name, .bytes = bytes}); !staged) {
      return std::unexpected(std::move(staged.error()));
    }
  }
  // Must be staged last: commit renames in staging order, so a failure on the way leaves the old
  // manifest in place.
  if (auto staged =
          staging.stage({.name = std::string(kManifestName), .bytes = bytes_of(manifest)});
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  auto written = staging.commit();
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  // Only now are the new folders there to stay. Had commit failed after moving some payloads, the
  // folder would not be empty, and the destructor's plain remove would leave it and them alone.
  output->keep();
  return PublishedRelease{.files = *std::move(written),
                          .manifest_url = *base_url + "/" + std::string(kManifestName)};
}

}  // namespace wickerloom::publish
