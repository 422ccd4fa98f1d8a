/*
 * Checks how plan_update turns a release, the installed state and a policy into an UpdatePlan:
 * wait, launch, refuse, or download an ordered list. release() builds the base LatestVersions,
 * which release_with_patch() and release_with_launcher() extend, signing the records when given a
 * key. The tests alter single fields of these values and run them through plan_update as tables of
 * cases; patch_offered is called directly. Since signing happens inside the helpers, a later edit
 * to a signed field leaves the old signature in place and no longer matching.
 */
#include "release/update_plan.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integrity/release_signature.hpp"

namespace wickerloom {
namespace {

using Action = UpdatePlan::Action;

// As long as a SHA-256 in hex, with a different letter for each payload so that a swapped digest
// shows up in a comparison.
const std::string kClientDigest(64, 'c');
const std::string kFfmpegDigest(64, 'f');

// A release of client 1.4.2 for windows-arm64 and FFmpeg 7.1, signed with `secret_key` when one
// is given.
LatestVersions release(const std::optional<std::string>& secret_key = std::nullopt) {
  LatestVersions latest;
  latest.client.version = "1.4.2";
  latest.client.windows_arm64 = PlatformVersionInfo{.url = "https://cdn.test/client-arm64.zst",
                                                    .update_url = std::nullopt,
                                                    .sha256 = kClientDigest,
                                                    .update_sha256 = std::nullopt,
                                                    .signature = std::nullopt};
  latest.ffmpeg_windows_arm64 = FfmpegInfo{.version = "7.1",
                                           .url = "https://cdn.test/ffmpeg-arm64.zip",
                                           .files = {"avcodec-61.dll"},
                                           .sha256 = kFfmpegDigest,
                                           .signature = std::nullopt};
  if (secret_key) {
    // The signed text holds kind, platform, version and digest, but not the address. The client's
    // last field is "-" in this release, which has no update_sha256, while the FFmpeg text passes
    // nullopt there. plan_update has to arrive at the same text for the signature to match.
    latest.client.windows_arm64->signature =
        sign_release(*secret_key, signed_text({"client", "windows-arm64", "1.4.2", kClientDigest,
                                               std::string_view("-")}))
            .value();
    latest.ffmpeg_windows_arm64->signature =
        sign_release(*secret_key, signed_text({"ffmpeg", "ffmpeg-windows-arm64", "7.1",
                                               kFfmpegDigest, std::nullopt}))
            .value();
  }
  return latest;
}

PlannedDownload client_download(std::string reason) {
  return {PayloadKind::Client, "WickerLoom Client", "1.4.2", "https://cdn.test/client-arm64.zst",
          kClientDigest,       std::move(reason)};
}
PlannedDownload ffmpeg_download(std::string reason) {
  return {PayloadKind::Ffmpeg, "FFmpeg Libraries", "7.1", "https://cdn.test/ffmpeg-arm64.zip",
          kFfmpegDigest,       std::move(reason)};
}

// The fields are client version, whether the client is present, and FFmpeg version. Presence is
// separate because a recorded version can outlive the program.
const InstalledRelease kNothing{"0.0.0", false, "0"};
const InstalledRelease kCurrent{"1.4.2", true, "7.1"};
// The empty update_from means no client is waiting for a newer release. Without a publisher key,
// unsigned records are accepted.
const UpdatePolicy kArm64{"windows-arm64", "ffmpeg-windows-arm64", "", std::nullopt};

// The policy for a client of this version that wants a newer one. The release must be strictly
// newer: against release 1.4.2, a client at 1.4.1 goes on to launch or download, depending on what
// is installed, while 1.4.2 and 1.5.0 give Wait.
UpdatePolicy updating_from(std::string version) {
  UpdatePolicy policy = kArm64;
  policy.update_from = std::move(version);
  return policy;
}

TEST(PlanUpdateTest, FetchesWhatIsNewerOrMissingWaitsOrLaunches) {
  LatestVersions no_arm64_client = release();
  no_arm64_client.client.windows_arm64.reset();
  LatestVersions no_ffmpeg = release();
  no_ffmpeg.ffmpeg_windows_arm64.reset();
  // The update address comes with its own digest, and the two replace url and sha256 together.
  // Taking only one would pair a file with the digest of another.
  LatestVersions update_address = release();
  update_address.client.windows_arm64->update_url = "https://cdn.test/client-arm64-update.zst";
  update_address.client.windows_arm64->update_sha256 = std::string(64, 'u');
  PlannedDownload from_update_address = client_download("the installed client is missing");
  from_update_address.url = "https://cdn.test/client-arm64-update.zst";
  from_update_address.sha256 = std::string(64, 'u');

  struct Case {
    std::string name;
    LatestVersions latest;
    InstalledRelease installed;
    UpdatePolicy policy;
    Action action;
    std::vector<PlannedDownload> downloads;
  };
  // Launch means there is nothing to fetch, not that a client exists: with no arm64 client in the
  // release and none installed, the plan is still Launch. Likewise, a release without FFmpeg
  // leaves the libraries out even when the installed version is 0.
  const Case kCases[] = {
      {"a first start fetches the client, then the libraries",
       release(),
       kNothing,
       kArm64,
       Action::Download,
       {client_download("newer than the installed 0.0.0"),
        ffmpeg_download("newer than the installed 0")}},
      {"everything current launches", release(), kCurrent, kArm64, Action::Launch, {}},
      {"a newer client alone",
       release(),
       {"1.0.0", true, "7.1"},
       kArm64,
       Action::Download,
       {client_download("newer than the installed 1.0.0")}},
      {"a current marker without its program",
       release(),
       {"1.4.2", false, "7.1"},
       kArm64,
       Action::Download,
       {client_download("the installed client is missing")}},
      {"newer libraries alone",
       release(),
       {"1.4.2", true, "6.1"},
       kArm64,
       Action::Download,
       {ffmpeg_download("newer than the installed 6.1")}},
      {"an installed client newer than the release stays",
       release(),
       {"2.0.0", true, "7.1"},
       kArm64,
       Action::Launch,
       {}},
      {"no package for this platform: nothing to fetch",
       no_arm64_client,
       {"0.0.0", false, "7.1"},
       kArm64,
       Action::Launch,
       {}},
      {"no libraries for this architecture",
       no_ffmpeg,
       {"1.0.0", true, "0"},
       kArm64,
       Action::Download,
       {client_download("newer than the installed 1.0.0")}},
      {"the update address wins",
       update_address,
       {"1.4.2", false, "7.1"},
       kArm64,
       Action::Download,
       {from_update_address}},
      {"the release named by the client is the newest: wait",
       release(),
       kCurrent,
       updating_from("1.4.2"),
       Action::Wait,
       {}},
      {"the client's version is newer than the release: wait",
       release(),
       kCurrent,
       updating_from("1.5.0"),
       Action::Wait,
       {}},
      {"a newer release already installed: launch",
       release(),
       kCurrent,
       updating_from("1.4.1"),
       Action::Launch,
       {}},
      {"a newer release to fetch for the waiting client",
       release(),
       {"1.4.1", true, "7.1"},
       updating_from("1.4.1"),
       Action::Download,
       {client_download("newer than the installed 1.4.1")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = plan_update(c.latest, c.installed, c.policy);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.downloads, c.downloads);
    EXPECT_FALSE(plan.refusal.has_value());
  }
}

// One record that fails its check refuses the whole plan. With the client signed and the libraries
// not, the client is not fetched either, so a release is not installed by halves.
TEST(PlanUpdateTest, WithAPublisherKeyFetchesOnlySignedRecords) {
  const Result<ReleaseKeyPair> keys = generate_release_key();
  ASSERT_TRUE(keys.has_value());
  const Result<ReleaseKeyPair> other_keys = generate_release_key();
  ASSERT_TRUE(other_keys.has_value());
  UpdatePolicy policy = kArm64;
  policy.release_public_key = keys->public_key;

  LatestVersions unsigned_libraries = release(keys->secret_key);
  unsigned_libraries.ffmpeg_windows_arm64->signature.reset();
  // The signature was made over kClientDigest, so the text rebuilt with the new digest no longer
  // agrees with it. The digest is what breaks it, as the address is not part of that text.
  LatestVersions tampered_client = release(keys->secret_key);
  tampered_client.client.windows_arm64->url = "https://elsewhere.test/client.zst";
  tampered_client.client.windows_arm64->sha256 = std::string(64, 'e');

  struct Case {
    std::string name;
    LatestVersions latest;
    InstalledRelease installed;
    std::string refusal;  // empty: fetched
  };
  const Case kCases[] = {
      {"both signed", release(keys->secret_key), kNothing, ""},
      {"nothing signed", release(), kNothing, "the windows-arm64 client has no signature"},
      {"signed with another key", release(other_keys->secret_key), kNothing,
       "the windows-arm64 client: "},
      {"a client record changed after signing", tampered_client, kNothing,
       "the windows-arm64 client: "},
      {"unsigned libraries", unsigned_libraries, kNothing,
       "the ffmpeg-windows-arm64 bundle has no signature"},
      // Only what would be fetched is checked.
      {"unsigned libraries already installed", unsigned_libraries, {"0.0.0", false, "7.1"}, ""},
      {"nothing to fetch", release(), kCurrent, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = plan_update(c.latest, c.installed, policy);
    // An empty refusal covers two outcomes, Download when the records pass and Launch when nothing
    // is due, so only Refuse is ruled out.
    if (c.refusal.empty()) {
      EXPECT_NE(plan.action, Action::Refuse);
      EXPECT_FALSE(plan.refusal.has_value());
      continue;
    }
    EXPECT_EQ(plan.action, Action::Refuse);
    EXPECT_TRUE(plan.downloads.empty());
    ASSERT_TRUE(plan.refusal.has_value());
    EXPECT_TRUE(plan.refusal->message().starts_with(c.refusal)) << plan.refusal->message();
  }
}

// A release 1.4.2 whose windows-arm64 record offers a patch from 1.3.0, made from the client with
// the digest kOldClient, signed with `secret_key` when one is given.
const std::string kOldClient(64, '0');
// Digest of the client that the patch produces from kOldClient. It is distinct from kClientDigest,
// which belongs to the downloadable package, and from kPatchDigest, which belongs to the patch
// file.
const std::string kNewClient(64, '1');
const std::string kPatchDigest(64, 'p');

LatestVersions release_with_patch(const std::optional<std::string>& secret_key = std::nullopt) {
  LatestVersions latest = release(secret_key);
  PlatformVersionInfo& platform = *latest.client.windows_arm64;
  // Set after release() has signed the record. That signature stays valid because its text leaves
  // this digest out; the patch's own signature covers it.
  platform.client_sha256 = kNewClient;
  ClientPatch patch{.from = "1.3.0",
                    .from_sha256 = kOldClient,
                    .url = "https://cdn.test/client-1.4.2-from-1.3.0.zst",
                    .sha256 = kPatchDigest,
                    .size = 1000,
                    .signature = std::nullopt};
  if (secret_key) {
    // Ties the platform, both versions and the three digests together, so a patch cannot be given
    // another starting client or another result without a new signature.
    patch.signature =
        sign_release(*secret_key, signed_patch_text({"windows-arm64", "1.4.2", "1.3.0", kOldClient,
                                                     kPatchDigest, kNewClient}))
            .value();
  }
  platform.patches.push_back(patch);
  return latest;
}

// A patch applies only to the exact file it was made from, so the installed version and digest
// must both match. A patch that does not qualify is no error: the plan takes the whole client
// instead.
TEST(PlanUpdateTest, TakesAPatchOnlyForTheVeryClientItWasMadeFrom) {
  const Result<ReleaseKeyPair> keys = generate_release_key();
  ASSERT_TRUE(keys.has_value());
  UpdatePolicy signed_policy = kArm64;
  signed_policy.release_public_key = keys->public_key;
  // The baseline that takes the patch. Each copy below changes one field, so a different outcome
  // can be put down to that field. FFmpeg is current, which leaves the client as the only
  // download.
  const InstalledRelease installed{"1.3.0", true, "7.1", kOldClient};
  InstalledRelease changed = installed;
  changed.client_sha256 = std::string(64, '9');
  InstalledRelease unhashed = installed;
  // An unknown digest counts as no match, since nothing shows that the installed file is the one
  // the patch expects.
  unhashed.client_sha256.reset();
  InstalledRelease missing = installed;
  missing.client_present = false;
  InstalledRelease other_version = installed;
  other_version.client_version = "1.2.0";
  LatestVersions no_client_digest = release_with_patch();
  no_client_digest.client.windows_arm64->client_sha256.reset();
  LatestVersions signed_release = release_with_patch(keys->secret_key);
  LatestVersions unsigned_patch = release_with_patch(keys->secret_key);
  unsigned_patch.client.windows_arm64->patches[0].signature.reset();

  struct Case {
    std::string name;
    LatestVersions latest;
    InstalledRelease installed;
    UpdatePolicy policy;
    bool patched;
  };
  const Case kCases[] = {
      {"the client it was made from", release_with_patch(), installed, kArm64, true},
      {"a changed client", release_with_patch(), changed, kArm64, false},
      {"a client whose digest is unknown", release_with_patch(), unhashed, kArm64, false},
      {"a missing client", release_with_patch(), missing, kArm64, false},
      {"another version", release_with_patch(), other_version, kArm64, false},
      {"no digest of the client it makes", no_client_digest, installed, kArm64, false},
      {"signed, with a key", signed_release, installed, signed_policy, true},
      // Not a reason to refuse the release: the whole client is signed.
      {"unsigned, with a key", unsigned_patch, installed, signed_policy, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = plan_update(c.latest, c.installed, c.policy);
    ASSERT_EQ(plan.action, Action::Download);
    ASSERT_EQ(plan.downloads.size(), 1U);
    const PlannedDownload& fetched = plan.downloads[0];
    if (!c.patched) {
      EXPECT_EQ(fetched.kind, PayloadKind::Client);
      EXPECT_EQ(fetched.url, "https://cdn.test/client-arm64.zst");
      EXPECT_FALSE(plan.fallback.has_value());
      continue;
    }
    EXPECT_EQ(fetched.kind, PayloadKind::ClientPatch);
    EXPECT_EQ(fetched.url, "https://cdn.test/client-1.4.2-from-1.3.0.zst");
    // A patch carries two digests: sha256 for the patch file as downloaded, client_sha256 for the
    // client it has to produce.
    EXPECT_EQ(fetched.sha256, kPatchDigest);
    EXPECT_EQ(fetched.client_sha256, kNewClient);
    EXPECT_EQ(fetched.reason, "a patch from the installed 1.3.0");
    ASSERT_TRUE(plan.fallback.has_value());
    // The same entry a plan without the patch would hold, so a caller can turn to the whole client
    // without planning again.
    EXPECT_EQ(*plan.fallback, client_download("newer than the installed 1.3.0"));
  }
}

// patch_offered takes no digest, so it can be asked before the installed client is hashed. True
// only means that hashing may pay off; plan_update still compares the digest. The false cases miss
// by version, by platform and by a release with no patches.
TEST(PlanUpdateTest, APatchIsWorthHashingForOnlyWhenOfferedFromTheInstalledVersion) {
  EXPECT_TRUE(patch_offered(release_with_patch(), "1.3.0", "windows-arm64"));
  EXPECT_FALSE(patch_offered(release_with_patch(), "1.2.0", "windows-arm64"));
  EXPECT_FALSE(patch_offered(release_with_patch(), "1.3.0", "windows-x64"));
  EXPECT_FALSE(patch_offered(release(), "1.3.0", "windows-arm64"));
}

}  // namespace
}  // namespace wickerloom

namespace wickerloom {
namespace {

// Unnamed namespaces in one source file are the same namespace, so release(), kArm64 and the other
// helpers above can be used here.
const std::string kLauncherDigest(64, 'l');

// release() with a windows-arm64 launcher build of `version`, signed with `secret_key` when given.
LatestVersions release_with_launcher(std::string version,
                                     const std::optional<std::string>& secret_key = std::nullopt) {
  LatestVersions latest = release(secret_key);
  // Copies version instead of moving it, because the signed text below reads the parameter again.
  LauncherInfo launcher{.version = version,
                        .url = "https://cdn.test/launcher-arm64.zst",
                        .sha256 = kLauncherDigest,
                        .size = 1000,
                        .signature = std::nullopt};
  if (secret_key) {
    launcher.signature =
        sign_release(*secret_key, signed_text({"launcher", "windows-arm64", version,
                                               kLauncherDigest, std::nullopt}))
            .value();
  }
  // release() leaves launcher empty, so it must be given a value before its members can be
  // reached.
  latest.launcher = LauncherPackages{};
  latest.launcher->windows_arm64 = std::move(launcher);
  return latest;
}

PlannedDownload launcher_download(std::string version, std::string reason) {
  return {PayloadKind::Launcher, "WickerLoom Launcher",
          std::move(version),    "https://cdn.test/launcher-arm64.zst",
          kLauncherDigest,       std::move(reason)};
}

// The build must be strictly newer than the higher of two versions, the running launcher's in the
// policy and the installed copy's. With 1.0.0 running and a 1.1.0 copy, build 1.2.0 is fetched and
// 1.1.0 is not. Looking at the running version alone would fetch 1.1.0 a second time.
TEST(PlanUpdateTest, FetchesALauncherBuildNewerThanBothThisLauncherAndTheInstalledCopy) {
  UpdatePolicy running_1_0 = kArm64;
  running_1_0.launcher_version = "1.0.0";
  // update_from equals the release's client version, so the plan is Wait even though a newer
  // launcher build is on offer.
  UpdatePolicy waiting = updating_from("1.4.2");
  waiting.launcher_version = "1.0.0";
  InstalledRelease copy_1_1 = kCurrent;
  copy_1_1.launcher_version = "1.1.0";
  InstalledRelease copy_2_0 = kCurrent;
  copy_2_0.launcher_version = "2.0.0";

  struct Case {
    std::string name;
    LatestVersions latest;
    InstalledRelease installed;
    UpdatePolicy policy;
    Action action;
    std::vector<PlannedDownload> downloads;
  };
  // A launcher build alone is enough for Download. The reason names the higher version, so with a
  // 1.1.0 copy it says 1.1.0 while 1.0.0 is running.
  const Case kCases[] = {
      {"with the rest of a first install, last",
       release_with_launcher("1.1.0"),
       kNothing,
       running_1_0,
       Action::Download,
       {client_download("newer than the installed 0.0.0"),
        ffmpeg_download("newer than the installed 0"),
        launcher_download("1.1.0", "newer than this launcher, 1.0.0")}},
      {"alone, when the client and libraries are current",
       release_with_launcher("1.1.0"),
       kCurrent,
       running_1_0,
       Action::Download,
       {launcher_download("1.1.0", "newer than this launcher, 1.0.0")}},
      {"compared with the installed copy when it is newer than this launcher",
       release_with_launcher("1.2.0"),
       copy_1_1,
       running_1_0,
       Action::Download,
       {launcher_download("1.2.0", "newer than this launcher, 1.1.0")}},
      {"not when the installed copy is that build already",
       release_with_launcher("1.1.0"),
       copy_1_1,
       running_1_0,
       Action::Launch,
       {}},
      {"not when the installed copy is newer",
       release_with_launcher("1.1.0"),
       copy_2_0,
       running_1_0,
       Action::Launch,
       {}},
      {"not when this launcher is that build",
       release_with_launcher("1.0.0"),
       kCurrent,
       running_1_0,
       Action::Launch,
       {}},
      {"not while a client waits for a newer client",
       release_with_launcher("1.1.0"),
       kCurrent,
       waiting,
       Action::Wait,
       {}},
      {"not for a release without one for this platform",
       release(),
       kCurrent,
       running_1_0,
       Action::Launch,
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = plan_update(c.latest, c.installed, c.policy);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.downloads, c.downloads);
    EXPECT_FALSE(plan.launcher_refusal.has_value());
  }
}

// A launcher record that fails its check does not refuse the plan, unlike a client or FFmpeg one.
// The entry is left out and the cause goes into launcher_refusal, so the launcher does not hold up
// the other downloads.
TEST(PlanUpdateTest, WithAPublisherKeyALauncherBuildItDidNotSignIsLeftAndTheRestTaken) {
  const Result<ReleaseKeyPair> keys = generate_release_key();
  ASSERT_TRUE(keys.has_value());
  const Result<ReleaseKeyPair> other_keys = generate_release_key();
  ASSERT_TRUE(other_keys.has_value());
  UpdatePolicy policy = kArm64;
  policy.release_public_key = keys->public_key;
  policy.launcher_version = "1.0.0";

  LatestVersions unsigned_launcher = release_with_launcher("1.1.0", keys->secret_key);
  unsigned_launcher.launcher->windows_arm64->signature.reset();
  LatestVersions other_key = release_with_launcher("1.1.0", keys->secret_key);
  // Only the launcher's signature comes from the other key; the client and libraries keep matching
  // ones, so the failure is the launcher's alone.
  other_key.launcher->windows_arm64->signature =
      release_with_launcher("1.1.0", other_keys->secret_key).launcher->windows_arm64->signature;
  LatestVersions moved = release_with_launcher("1.1.0", keys->secret_key);
  // 9.0.0 is newer than the running 1.0.0, so the build is considered and then fails its
  // signature, which was made for 1.1.0. With the version in the signed text, an old build cannot
  // be relabelled as a newer one.
  moved.launcher->windows_arm64->version = "9.0.0";

  struct Case {
    std::string name;
    LatestVersions latest;
    std::string refusal;  // empty: fetched
  };
  const Case kCases[] = {
      {"signed", release_with_launcher("1.1.0", keys->secret_key), ""},
      {"unsigned", unsigned_launcher, "the windows-arm64 launcher has no signature"},
      {"signed with another key", other_key, "the windows-arm64 launcher: "},
      {"its version changed after signing", moved, "the windows-arm64 launcher: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // With nothing installed, the client and libraries are due in each case, which puts them at
    // positions 0 and 1 and leaves 2 for the launcher.
    const UpdatePlan plan = plan_update(c.latest, kNothing, policy);
    EXPECT_EQ(plan.action, Action::Download);
    ASSERT_GE(plan.downloads.size(), 2U);
    EXPECT_EQ(plan.downloads[0].kind, PayloadKind::Client);
    EXPECT_EQ(plan.downloads[1].kind, PayloadKind::Ffmpeg);
    EXPECT_FALSE(plan.refusal.has_value());
    if (c.refusal.empty()) {
      ASSERT_EQ(plan.downloads.size(), 3U);
      EXPECT_EQ(plan.downloads[2].kind, PayloadKind::Launcher);
      EXPECT_FALSE(plan.launcher_refusal.has_value());
    } else {
      EXPECT_EQ(plan.downloads.size(), 2U);
      ASSERT_TRUE(plan.launcher_refusal.has_value());
      EXPECT_TRUE(plan.launcher_refusal->message().starts_with(c.refusal))
          << plan.launcher_refusal->message();
    }
  }
}

}  // namespace
}  // namespace wickerloom
