/*
 * Signs release records with a freshly generated key and runs the client and ffmpeg bundle checks
 * on them: records matching what was signed pass, while a missing digest, another name or another
 * digest is refused. The fixture makes the key pair before each test; sign() uses the secret half
 * and the checks get the public half. Expected errors are compared by their full text, so
 * rewording one in the checks breaks these tests.
 */
#include "release/signed_records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "integrity/release_signature.hpp"

namespace wickerloom {
namespace {

class SignedRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Result<ReleaseKeyPair> pair = generate_release_key();
    ASSERT_TRUE(pair.has_value());
    key_ = *pair;
  }
  // A failed signing gives an empty signature instead of failing here, so trouble in signing only
  // shows in the checks that follow.
  std::string sign(const SignedRelease& release) const {
    return sign_release(key_.secret_key, signed_text(release)).value_or("");
  }
  ReleaseKeyPair key_;
  const std::string d1_ = std::string(64, '1');
  const std::string d2_ = std::string(64, '2');
};

TEST_F(SignedRecordsTest, TheRecordADownloadUsesMustBeSignedWithTheDigestOfItsAddress) {
  struct Case {
    std::string name;
    VersionInfo client;
    std::string error;  // empty: accepted
  };
  PlatformVersionInfo update_only_signed;
  update_only_signed.url = "u";
  update_only_signed.update_url = "upd";
  update_only_signed.sha256 = d1_;
  // Signed correctly for d1_, the digest of url; as update_sha256 stays unset, nothing vouches for
  // what update_url delivers, and that alone must get the record refused.
  update_only_signed.signature = sign({"client", "windows-arm64", "2.0", d1_, std::nullopt});
  PlatformVersionInfo both = update_only_signed;
  both.update_sha256 = d2_;
  both.signature = sign({"client", "windows-arm64", "2.0", d1_, d2_});
  const auto release_with = [](const PlatformVersionInfo& platform) {
    VersionInfo client;
    client.version = "2.0";
    client.windows_arm64 = platform;
    return client;
  };
  // With no windows_arm64 record filled in, the check for that platform falls back to these
  // top-level fields, which are signed under the name "client".
  VersionInfo top_level;
  top_level.version = "2.0";
  top_level.url = "top";
  top_level.sha256 = d1_;
  top_level.signature = sign({"client", "client", "2.0", d1_, std::nullopt});
  VersionInfo signed_as_platform = top_level;
  signed_as_platform.signature = sign({"client", "windows-arm64", "2.0", d1_, std::nullopt});

  const Case kCases[] = {
      {"update_url and url with their digests", release_with(both), ""},
      {"update_url without its digest", release_with(update_only_signed),
       "the windows-arm64 client has no digest for upd"},
      {"the client record itself", top_level, ""},
      {"the client record signed as a platform's", signed_as_platform,
       "the client: the signature does not match"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<void> checked = check_client_signature(c.client, "windows-arm64", key_.public_key);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

TEST_F(SignedRecordsTest, ABundleIsSignedWithItsKeyVersionAndDigest) {
  FfmpegInfo bundle;
  bundle.version = "7.1";
  bundle.url = "f";
  bundle.sha256 = d1_;
  bundle.signature = sign({"ffmpeg", "ffmpeg-windows-arm64", "7.1", d1_, std::nullopt});
  EXPECT_TRUE(check_ffmpeg_signature(bundle, "ffmpeg-windows-arm64", key_.public_key).has_value());
  EXPECT_FALSE(check_ffmpeg_signature(bundle, "ffmpeg-windows-x64", key_.public_key).has_value());
  // The signature still covers d1_, so changing only the digest must break the match.
  bundle.sha256 = d2_;
  const Result<void> changed =
      check_ffmpeg_signature(bundle, "ffmpeg-windows-arm64", key_.public_key);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(),
            "the ffmpeg-windows-arm64 bundle: the signature does not match");
}

}  // namespace
}  // namespace wickerloom
