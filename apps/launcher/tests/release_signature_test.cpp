/*
 * Checks the Ed25519 signing of releases from end to end: keys are generated or taken from fixed
 * vectors, a text is signed with the secret key and verified with the public one. Refusals are
 * compared by their exact message, so a table row shows which check turned the input away. The
 * text builders are compared byte for byte, because a signature covers precisely those bytes and a
 * changed line would make signatures over the earlier text fail.
 */
#include "integrity/release_signature.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

// RFC 8032, section 7.1, tests 1 and 2, in base64.
struct Vector {
  std::string_view secret_key;
  std::string_view public_key;
  std::string_view message;
  // Base64 of 64 bytes: 86 characters and "==", 88 in all.
  std::string_view signature;
};
constexpr Vector kVectors[] = {
    {"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
     "",
     "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw=="},
    {"TM0Imyj/ltqdtsNG7BFOD1uKMZ81q6Yk2oz27U+4pvs=", "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=",
     "\x72",
     "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA=="},
};

TEST(ReleaseSignatureTest, SignsAndVerifiesAsTheStandardSays) {
  for (const Vector& v : kVectors) {
    const Result<std::string> signature = sign_release(v.secret_key, v.message);
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    // Ed25519 signatures are deterministic, so the same key and message give the same text every
    // time and can be compared with a fixed one.
    EXPECT_EQ(*signature, v.signature);
    EXPECT_TRUE(verify_release(v.public_key, v.message, v.signature).has_value());
  }
}

TEST(ReleaseSignatureTest, RefusesWhatItDidNotSign) {
  const Result<ReleaseKeyPair> ours = generate_release_key();
  const Result<ReleaseKeyPair> theirs = generate_release_key();
  ASSERT_TRUE(ours.has_value() && theirs.has_value());
  EXPECT_NE(ours->public_key, theirs->public_key);
  const std::string text =
      signed_text({"client", "windows-arm64", "1.4.2", std::string(64, 'a'), std::nullopt});
  const Result<std::string> signature = sign_release(ours->secret_key, text);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(verify_release(ours->public_key, text, *signature).has_value());

  std::string edited = *signature;
  // Swapping one base64 letter for another keeps the length and alphabet valid. The edit therefore
  // passes the form check and has to be caught by the signature check itself.
  edited[5] = edited[5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    std::string public_key;
    std::string text;
    std::string signature;
    std::string error;
  };
  // Each row departs from the good call in one argument. Cutting four characters removes one whole
  // base64 group, so 84 characters remain that still decode, to 61 bytes instead of 64: the length
  // is what gets refused.
  const Case kCases[] = {
      {"another text", ours->public_key, text + "x", *signature, "the signature does not match"},
      {"another key", theirs->public_key, text, *signature, "the signature does not match"},
      {"an edited signature", ours->public_key, text, edited, "the signature does not match"},
      {"a signature cut short", ours->public_key, text, signature->substr(4),
       "the signature is not a base64 Ed25519 signature"},
      {"a key that is no base64", "not a key", text, *signature,
       "the public key is not a base64 Ed25519 key"},
      {"no key at all", "", text, *signature, "the public key is not a base64 Ed25519 key"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<void> verified = verify_release(c.public_key, c.text, c.signature);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().message(), c.error);
  }
  EXPECT_FALSE(sign_release("not a key", text).has_value());
}

// A launcher trusting the current and the next key takes releases signed by either, and still
// nothing else.
TEST(ReleaseSignatureTest, AnyTrustedKeyMaySign) {
  const Result<ReleaseKeyPair> current = generate_release_key();
  const Result<ReleaseKeyPair> next = generate_release_key();
  const Result<ReleaseKeyPair> stranger = generate_release_key();
  ASSERT_TRUE(current.has_value() && next.has_value() && stranger.has_value());
  const std::string text = "wickerloom-release-v1\nanything\n";
  const std::string by_next = *sign_release(next->secret_key, text);
  const std::string by_stranger = *sign_release(stranger->secret_key, text);
  const std::string both = current->public_key + ", " + next->public_key;
  struct Case {
    std::string name;
    std::string trusted;
    std::string signature;
    std::string error;  // empty: verified
  };
  // With one trusted key the refusal is the plain mismatch; with two it names the count. The
  // four-key row repeats the same two keys, so the limit counts entries, not distinct keys, and it
  // refuses even though the signature is by a listed key. Blank entries are no keys, which leaves
  // " , " empty.
  const Case kCases[] = {
      {"the next key, trusted beside the current one", both, by_next, ""},
      {"the next key, listed first", next->public_key + "," + current->public_key, by_next, ""},
      {"a key trusted alone", next->public_key, by_next, ""},
      {"a key none of them is", both, by_stranger,
       "the signature is by none of the 2 trusted keys"},
      {"only the current key trusted", current->public_key, by_next,
       "the signature does not match"},
      {"four keys", both + "," + both, by_next, "more than 3 public keys are trusted"},
      {"an empty list", " , ", by_next, "no public key is trusted"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result<void> verified = verify_by_trusted(c.trusted, text, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(verified.has_value()) << verified.error().message();
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().message(), c.error);
    }
  }
}

// The statement text binds the serial, the expiry and each record's whole text, whatever order
// the manifest lists the records in.
TEST(ReleaseSignatureTest, TheStatementTextBindsTheWholeRelease) {
  const std::string client = signed_text({"client", "windows-arm64", "1.4.2", "aa", std::nullopt});
  const std::string ffmpeg =
      signed_text({"ffmpeg", "ffmpeg-windows-arm64", "7.1", "bb", std::nullopt});
  // Given with ffmpeg first, yet the expected text puts client first: the builder orders the
  // records itself.
  const std::string text = statement_text(42, "2030-01-01T00:00:00Z", {ffmpeg, client});
  EXPECT_EQ(text,
            "wickerloom-release-statement-v1\nserial 42\nexpires 2030-01-01T00:00:00Z\n"
            "records 2\n" +
                client + ffmpeg);
  EXPECT_EQ(statement_text(42, "2030-01-01T00:00:00Z", {client, ffmpeg}), text);
  const std::string older_ffmpeg =
      signed_text({"ffmpeg", "ffmpeg-windows-arm64", "7.0", "bb", std::nullopt});
  // Each variant changes one thing: the serial, the expiry day, one record's version, or the
  // number of records.
  for (const std::string& other :
       {statement_text(43, "2030-01-01T00:00:00Z", {client, ffmpeg}),
        statement_text(42, "2030-01-02T00:00:00Z", {client, ffmpeg}),
        statement_text(42, "2030-01-01T00:00:00Z", {client, older_ffmpeg}),
        statement_text(42, "2030-01-01T00:00:00Z", {client})}) {
    EXPECT_NE(other, text);
  }
}

TEST(ReleaseSignatureTest, TheSignedTextBindsEveryField) {
  const std::string digest(64, '1');
  const std::string update(64, '2');
  EXPECT_EQ(
      signed_text({"client", "windows-arm64", "1.4.2", digest, update}),
      "wickerloom-release-v1\nclient\nwindows-arm64\n1.4.2\n" + digest + "\n" + update + "\n");
  // An absent update is written as "-", so the text keeps its six lines whether or not there is
  // one.
  EXPECT_EQ(signed_text({"ffmpeg", "ffmpeg-windows-arm64", "7.1", digest, std::nullopt}),
            "wickerloom-release-v1\nffmpeg\nffmpeg-windows-arm64\n7.1\n" + digest + "\n-\n");
  const std::string from(64, '3');
  const std::string client(64, '4');
  // The word patch stands where a release record has its first field, and the three digests differ
  // so that a swap of two would show.
  EXPECT_EQ(signed_patch_text({"windows-arm64", "1.2.0", "1.1.0", from, digest, client}),
            "wickerloom-release-v1\npatch\nwindows-arm64\n1.2.0\n1.1.0\n" + from + "\n" + digest +
                "\n" + client + "\n");
}

TEST(ReleaseSignatureTest, RecognisesTheSignatureForm) {
  EXPECT_TRUE(is_signature_text(kVectors[0].signature));
  const std::string good(kVectors[0].signature);
  // A good signature has 86 symbols and two pads. The wrong ones have 87 characters, 89, the right
  // 88 but one pad (65 bytes), 88 outside the alphabet, and none.
  for (const std::string& wrong : {good.substr(1), good + "=", good.substr(0, 86) + "A=",
                                   std::string(88, '!'), std::string()}) {
    EXPECT_FALSE(is_signature_text(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace wickerloom
