#pragma once

// What a start does about a release: from the manifest, what is installed and the launcher's
// policy, the payloads to fetch (each with its address and why), or the refusal of a record the
// publisher did not sign, or waiting for a newer release, or going straight on to the launch.
// Decided without touching anything, so every case can be checked on its own; LauncherApp carries
// the plan out.

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "release/manifest.hpp"

namespace wickerloom {

// ClientPatch: a patch that makes the new client from the installed one (see client_patch.hpp).
// Launcher: a newer launcher, which takes the installed copy's place after the rest is in.
enum class PayloadKind { Client, ClientPatch, Ffmpeg, Launcher };

// One payload to fetch, in the order of the plan (which is the order on the progress screen).
struct PlannedDownload {
  PayloadKind kind;
  std::string name;     // shown to the user
  std::string version;  // the release it installs
  std::string url;
  std::optional<std::string> sha256;  // the digest the body must have, when the release names one
  std::string reason;                 // why it is fetched, for people reading a plan
  // For a ClientPatch: the digest of the client it must make.
  std::optional<std::string> client_sha256 = {};

  friend bool operator==(const PlannedDownload&, const PlannedDownload&) = default;
};

// What the install folder holds, as its markers and files say.
struct InstalledRelease {
  std::string client_version;  // "0.0.0" without a marker
  bool client_present = false;
  std::string ffmpeg_version;  // "0" without a marker
  // The installed client.exe's SHA-256, where it was worked out: only a client known to be the
  // one a patch was made from is patched.
  std::optional<std::string> client_sha256 = {};
  // The installed launcher copy's version, "0.0.0" without a marker (copies made before there
  // was one).
  std::string launcher_version = "0.0.0";
};

struct UpdatePolicy {
  std::string platform_key;  // the manifest's client entry for this build
  std::string ffmpeg_key;    // the manifest's FFmpeg entry for this build
  // The publisher's Ed25519 public key (base64): when set, nothing is fetched from a record it
  // did not sign.
  std::string release_public_key;
  // Started by a client of this version that wants a newer one: without one, wait.
  std::optional<std::string> update_from;
  // The running launcher's own version: a launcher build is fetched only when it is newer than
  // both this one and the installed copy.
  std::string launcher_version = "0.0.0";
};

struct UpdatePlan {
  enum class Action { Download, Refuse, Wait, Launch };
  Action action = Action::Launch;
  std::vector<PlannedDownload> downloads;  // for Download
  std::optional<Error> refusal;            // for Refuse: why the signature check failed
  // When the client comes as a patch: the whole client, for when the patch cannot be had or
  // does not apply.
  std::optional<PlannedDownload> fallback = {};
  // Why a newer launcher build is left where it is (its record is not signed by a trusted key):
  // the rest of the release is still taken, and the launcher stays as it is.
  std::optional<Error> launcher_refusal = {};
};

// Whether the release offers this platform a patch from `installed_version`: only then is the
// installed client worth hashing for InstalledRelease::client_sha256.
bool patch_offered(const LatestVersions& latest, std::string_view installed_version,
                   std::string_view platform_key);

UpdatePlan plan_update(const LatestVersions& latest, const InstalledRelease& installed,
                       const UpdatePolicy& policy);

}  // namespace wickerloom
