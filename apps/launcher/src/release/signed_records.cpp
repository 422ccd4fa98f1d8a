/*
 * Checks the publisher's signature on a single record before its file is downloaded. The client,
 * launcher and FFmpeg checks each describe their record as a RecordView and hand it to check,
 * which tests for a signature, then for a digest, then verifies the text. Patches have a signed
 * text with other fields, so check_patch_signature builds and verifies it directly. The fields
 * given here must stay the same as those in release_statement.cpp, which rebuilds the same texts
 * for the release statement.
 */
#include "release/signed_records.hpp"

#include <optional>
#include <string>

#include "integrity/release_signature.hpp"

namespace wickerloom {
namespace {

// What one record says and how it is named in messages.
struct RecordView {
  // The two pointers refer to optionals inside the caller's manifest record, so a view must not
  // outlive that record; here each view lasts for one call of check.
  std::string what;  // "the windows-arm64 client"
  SignedRelease release;
  const std::optional<std::string>* used_digest;  // the digest of the address a download uses
  // Used only in the message about a missing digest.
  std::string used_url;
  const std::optional<std::string>* signature;
};

std::string_view or_dash(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view("-");
}

Result<void> check(const RecordView& record, std::string_view public_key) {
  if (!*record.signature) {
    return fail(record.what + " has no signature");
  }
  // A missing digest is signed as "-", so the signature could well verify without it. It has to be
  // refused separately, or the download would have nothing to be compared with.
  if (!*record.used_digest) {
    return fail(record.what + " has no digest for " + std::string(record.used_url));
  }
  if (Result<void> verified =
          verify_by_trusted(public_key, signed_text(record.release), **record.signature);
      !verified) {
    return fail(record.what + ": " + verified.error().message());
  }
  return {};
}

}  // namespace

Result<void> check_client_signature(const VersionInfo& client, std::string_view platform_key,
                                    std::string_view public_key) {
  if (const PlatformVersionInfo* platform = find_platform(client, platform_key)) {
    // This choice must follow the same preference as client_download, or the digest tested would
    // belong to another address than the one fetched. An entry with an "update_url" but only
    // "sha256" is refused, even though "url" has its digest. Both digests go into the signed text
    // whichever address is used.
    const bool update = platform->update_url.has_value();
    return check({.what = "the " + std::string(platform_key) + " client",
                  .release = {"client", platform_key, client.version, or_dash(platform->sha256),
                              or_dash(platform->update_sha256)},
                  .used_digest = update ? &platform->update_sha256 : &platform->sha256,
                  .used_url = update ? *platform->update_url : platform->url,
                  .signature = &platform->signature},
                 public_key);
  }
  // Without a platform entry the release's own record is checked, signed under the key "client"
  // instead of a platform key.
  const bool update = client.update_url.has_value();
  return check({.what = "the client",
                .release = {"client", "client", client.version, or_dash(client.sha256),
                            or_dash(client.update_sha256)},
                .used_digest = update ? &client.update_sha256 : &client.sha256,
                .used_url = update ? *client.update_url : client.url.value_or(""),
                .signature = &client.signature},
               public_key);
}

// `version` and `client_sha256` come from the caller because the patch does not hold them. With
// them in the text, a signature made for a patch from 1.2.0 to 1.3.0 does not fit one that leads
// to another release or another client.
Result<void> check_patch_signature(const ClientPatch& patch, std::string_view platform_key,
                                   std::string_view version, std::string_view client_sha256,
                                   std::string_view public_key) {
  const std::string what = "the " + std::string(platform_key) + " client patch from " + patch.from;
  if (!patch.signature) {
    return fail(what + " has no signature");
  }
  const std::string text = signed_patch_text({.key = platform_key,
                                              .version = version,
                                              .from = patch.from,
                                              .from_sha256 = or_dash(patch.from_sha256),
                                              .sha256 = or_dash(patch.sha256),
                                              .client_sha256 = client_sha256});
  if (Result<void> verified = verify_by_trusted(public_key, text, *patch.signature); !verified) {
    return fail(what + ": " + verified.error().message());
  }
  return {};
}

Result<void> check_launcher_signature(const LauncherInfo& launcher, std::string_view platform_key,
                                      std::string_view public_key) {
  // The version is the launcher's own, not the client release's. A launcher has a single address,
  // so the place of the update digest stays empty.
  return check({.what = "the " + std::string(platform_key) + " launcher",
                .release = {"launcher", platform_key, launcher.version, or_dash(launcher.sha256),
                            std::nullopt},
                .used_digest = &launcher.sha256,
                .used_url = launcher.url,
                .signature = &launcher.signature},
               public_key);
}

Result<void> check_ffmpeg_signature(const FfmpegInfo& bundle, std::string_view ffmpeg_key,
                                    std::string_view public_key) {
  // The key is the bundle's full manifest key, such as "ffmpeg-windows-arm64", not the bare
  // platform name; signed_record_texts uses the same one.
  return check(
      {.what = "the " + std::string(ffmpeg_key) + " bundle",
       .release = {"ffmpeg", ffmpeg_key, bundle.version, or_dash(bundle.sha256), std::nullopt},
       .used_digest = &bundle.sha256,
       .used_url = bundle.url,
       .signature = &bundle.signature},
      public_key);
}

}  // namespace wickerloom
