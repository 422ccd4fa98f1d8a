#pragma once

// wickerloom-publish: turns a client build (and, now and then, a new set of FFmpeg libraries)
// into a folder that a static HTTPS server can serve to the launcher as it stands.
//
// Every check the launcher would make on the way in is made here first, with the launcher's own
// code, so a release that the tool writes is one every launcher can install.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace wickerloom::publish {

// One `KEY=FILE` pair of the command line. The key is kept as typed; whether it names a
// platform or an architecture is for publish_release to judge.
struct KeyedFile {
  std::string key = {};
  std::filesystem::path file = {};
};

struct PublishRequest {
  std::filesystem::path output = {};  // created with its parents when missing
  std::string base_url = {};          // where `output` will be served; https only
  std::string client_version = {};
  std::vector<KeyedFile> clients = {};  // platform key -> executable
  // earlier client version -> that release's executable, for the one client platform: a patch
  // from each is published beside the full payload
  std::vector<KeyedFile> patches_from = {};
  std::optional<std::string> ffmpeg_version = {};
  std::vector<KeyedFile> ffmpeg_libraries = {};  // architecture -> library, several per arch
  std::vector<KeyedFile> ffmpeg_zips = {};       // architecture -> ready archive
  std::optional<std::string> updated = {};       // the current UTC time when absent
  // platform -> a launcher build of version `launcher_version`, which installed launchers of
  // that platform older than it replace themselves with
  std::vector<KeyedFile> launchers = {};
  std::optional<std::string> launcher_version = {};
  // A file holding the publisher's Ed25519 secret key (as `keygen` writes it): every record
  // written is signed with it.
  std::optional<std::filesystem::path> signing_key = {};
  // With a signing key: how long the release statement stays believable (see --expires-in).
  std::uint32_t expires_in_days = 30;
};

// `resign --output DIR --signing-key FILE [--expires-in DAYS]`
struct ResignRequest {
  std::filesystem::path output = {};
  std::filesystem::path signing_key = {};
  std::uint32_t expires_in_days = 30;
};

// What the command line asks for. Only shapes are judged here (known options, values present,
// KEY=FILE pairs), so a failure is always a usage error; the values are judged by publish_release.
struct CommandLine {
  bool show_usage = false;  // --help was given; `request` is then incomplete
  // `keygen --output DIR`: make a key pair in DIR instead of publishing (`request` is unused).
  std::optional<std::filesystem::path> keygen_output = {};
  // `resign ...`: sign the folder's release again instead of publishing.
  std::optional<ResignRequest> resign = {};
  PublishRequest request = {};
};
Result<CommandLine> parse_publish_arguments(std::span<const std::string_view> arguments);

// Writes a new signing key pair into `folder` (made when missing): release-public.key, the
// base64 public key a launcher is built with, and release-secret.key, readable and writable by
// its owner only. Existing key files are never overwritten. Returns the two files.
Result<std::vector<std::filesystem::path>> write_key_pair(const std::filesystem::path& folder);

// The text --help prints and a usage error follows with.
std::string_view usage_text();

struct WrittenFile {
  std::filesystem::path path = {};
  std::uint64_t size = 0;
};

struct PublishedRelease {
  std::vector<WrittenFile> files = {};  // in the order they took their names; latest.json last
  std::string manifest_url = {};
};

// Checks the request, reads and packs everything in memory, checks the results with the
// launcher's own readers, and only then writes the files: all of them under temporary names
// first, then each under its own name, "latest.json" last. A failure leaves the folder's files as
// they were; only when moving a file into place fails (a failing disk) can payloads moved before
// it stay, unannounced. The message is one line without the program name.
Result<PublishedRelease> publish_release(const PublishRequest& request);

// The launcher reads a version leniently and would quietly misread anything but one to three
// plain decimal numbers of 32 bits joined by dots ("1.2.3-beta" reads as 1.2.0); the publisher
// accepts only texts it reads as written.
bool is_plain_version(std::string_view version);

}  // namespace wickerloom::publish
