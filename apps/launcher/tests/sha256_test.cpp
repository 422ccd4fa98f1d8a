/*
 * Checks the SHA-256 functions against known digests, hashing each input once in a single call and
 * once through an incremental hasher, so both routes must match the same table. A second test pins
 * which strings count as a digest in text form.
 */
#include "integrity/sha256.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// FIPS 180-2's examples, and the empty input.
TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  const std::string million_a(1'000'000, 'a');
  const Case kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    const Result<std::string> whole = sha256_hex(bytes_of(c.input));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, c.digest);

    // As a download hands them over: pieces of any size, empty ones among them.
    Result<Sha256> hasher = Sha256::create();
    ASSERT_TRUE(hasher.has_value());
    // Piece lengths run 1, 4, 13, 40, 121 and so on, so updates begin and end at varied places
    // within SHA-256's 64-byte blocks. substr cuts the last piece to what is left, and the empty
    // input digests without one update.
    for (std::size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 + 1) {
      hasher->update(bytes_of(c.input.substr(at, piece)));
      hasher->update({});
    }
    const Result<std::string> pieced = hasher->hex_digest();
    ASSERT_TRUE(pieced.has_value());
    EXPECT_EQ(*pieced, c.digest);
  }
}

TEST(Sha256Test, RecognisesTheManifestsForm) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(is_sha256_hex(digest));
  EXPECT_TRUE(is_sha256_hex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // Each entry breaks one rule: too short, too long, upper case, a letter past f, a trailing
  // space, nothing at all.
  for (const std::string& wrong :
       {digest.substr(1), digest + "a", std::string(64, 'A'), std::string(63, 'a') + "g",
        std::string(63, 'a') + " ", std::string()}) {
    EXPECT_FALSE(is_sha256_hex(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace wickerloom
