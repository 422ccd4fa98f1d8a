#include "release/manifest.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

constexpr std::string_view kFullManifest = R"({
  "client": {
    "version": "1.4.2",
    "url": "https://cdn.example.test/client/1.4.2/generic.zst",
    "windows-arm64": {
      "url": "https://cdn.example.test/client/1.4.2/arm64.zst",
      "update_url": "https://cdn.example.test/client/1.4.2/arm64-update.zst"
    },
    "windows-x64": { "url": "https://cdn.example.test/client/1.4.2/x64.zst" }
  },
  "ffmpeg-windows-arm64": {
    "version": "7.1",
    "url": "https://cdn.example.test/ffmpeg/7.1/arm64.zip",
    "files": ["avcodec-61.dll", "avformat-61.dll", "avutil-59.dll"]
  },
  "ffmpeg-windows-x64": null,
  "updated": "2026-12-01T10:00:00Z"
}
)";

TEST(ManifestParse, ReadsEveryMemberOfAFullManifest) {
  const auto latest = parse_latest_versions(kFullManifest);
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(latest->client.version, "1.4.2");
  EXPECT_EQ(latest->client.url, "https://cdn.example.test/client/1.4.2/generic.zst");
  EXPECT_FALSE(latest->client.update_url.has_value());
  ASSERT_TRUE(latest->client.windows_arm64.has_value());
  EXPECT_EQ(latest->client.windows_arm64->url, "https://cdn.example.test/client/1.4.2/arm64.zst");
  EXPECT_EQ(latest->client.windows_arm64->update_url,
            "https://cdn.example.test/client/1.4.2/arm64-update.zst");
  ASSERT_TRUE(latest->client.windows_x64.has_value());
  EXPECT_FALSE(latest->client.windows_x64->update_url.has_value());
  EXPECT_FALSE(latest->client.macos_arm64.has_value());
  EXPECT_FALSE(latest->client.linux_x64.has_value());
  ASSERT_TRUE(latest->ffmpeg_windows_arm64.has_value());
  EXPECT_EQ(latest->ffmpeg_windows_arm64->version, "7.1");
  EXPECT_EQ(latest->ffmpeg_windows_arm64->url, "https://cdn.example.test/ffmpeg/7.1/arm64.zip");
  EXPECT_EQ(latest->ffmpeg_windows_arm64->files,
            (std::vector<std::string>{"avcodec-61.dll", "avformat-61.dll", "avutil-59.dll"}));
  EXPECT_FALSE(latest->ffmpeg_windows_x64.has_value());
  EXPECT_EQ(latest->updated, "2026-12-01T10:00:00Z");
}

TEST(ManifestParse, SmallestManifestHasNoClientDownload) {
  const auto latest = parse_latest_versions(R"({"client":{"version":"1.0.0"},"updated":"x"})");
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(latest->client.version, "1.0.0");
  EXPECT_FALSE(latest->ffmpeg_windows_arm64.has_value());
  EXPECT_EQ(client_download_url(latest->client, "windows-arm64"), std::nullopt);
}

TEST(ManifestParse, AcceptsWhatStrictJsonAllows) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {"members in any order",
       R"({"updated":"x","client":{"windows-arm64":{"url":"u"},"version":"1"}})"},
      {"surrounding whitespace", " \t\r\n{\"client\":{\"version\":\"1\"},\"updated\":\"\"}\n\n"},
      {"unlisted keys holding objects and arrays at every level",
       R"({"extra":{"a":[1,{"b":null}]},"client":{"version":"1","beta":[true,false],
          "linux-x64":{"url":"u","mirror":{"x":1}}},"updated":"","more":[[[]]]})"},
      {"an unlisted key repeated", R"({"x":1,"x":2,"client":{"version":"1"},"updated":""})"},
      {"null optional members",
       R"({"client":{"version":"1","url":null,"update_url":null,"windows-arm64":null},
          "ffmpeg-windows-arm64":null,"ffmpeg-windows-x64":null,"updated":""})"},
      {"an empty file list",
       R"({"client":{"version":"1"},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":[]},"updated":""})"},
      {"unlisted values of every JSON kind",
       R"({"n":-12.5e-3,"t":true,"f":false,"z":null,"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude80",
          "client":{"version":"1"},"updated":""})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto latest = parse_latest_versions(c.text);
    EXPECT_TRUE(latest.has_value()) << latest.error().message();
  }
}

TEST(ManifestParse, DecodesEscapesInStrings) {
  const auto latest = parse_latest_versions(
      R"({"client":{"version":"1"},"updated":"caf\u00e9 \ud83d\ude80 \"q\" a\/b"})");
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(latest->updated, "caf\xC3\xA9 \xF0\x9F\x9A\x80 \"q\" a/b");
}

struct RejectCase {
  std::string_view name;
  std::string_view text;
  std::string_view message;
};

void expect_rejected(const RejectCase& c) {
  SCOPED_TRACE(c.name);
  const auto latest = parse_latest_versions(c.text);
  ASSERT_FALSE(latest.has_value()) << "parsed: " << c.text;
  EXPECT_EQ(latest.error().message(), c.message);
}

TEST(ManifestParse, RejectsMissingRequiredKeysNamingTheFirstInRecordOrder) {
  constexpr RejectCase kCases[] = {
      {"updated missing", R"({"client":{"version":"1"}})",
       "missing field `updated` at line 1 column 26"},
      {"empty object names client first", "{}", "missing field `client` at line 1 column 2"},
      {"both missing", R"({"updated":"x"})", "missing field `client` at line 1 column 15"},
      {"client version missing", R"({"client":{},"updated":""})",
       "missing field `version` at line 1 column 12"},
      {"platform entry with update_url but no url",
       R"({"client":{"version":"1","windows-arm64":{"update_url":"u"}},"updated":""})",
       "missing field `url` at line 1 column 59"},
      {"ffmpeg without files",
       R"({"client":{"version":"1"},"ffmpeg-windows-x64":{"version":"7","url":"u"}})",
       "missing field `files` at line 1 column 72"},
      {"position on a later line", "{\n  \"client\": {\n    \"version\": \"1\"\n  }\n}\n",
       "missing field `updated` at line 5 column 1"},
      {"after an unlisted number out of range", R"({"client":{"version":"1","x":1e999}})",
       "missing field `updated` at line 1 column 36"},
  };
  for (const RejectCase& c : kCases) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, RejectsRepeatedListedKeysEvenWithEqualValues) {
  constexpr RejectCase kCases[] = {
      {"client twice", R"({"client":{"version":"1"},"client":{"version":"2"},"updated":""})",
       "duplicate field `client` at line 1 column 34"},
      {"equal values", R"({"updated":"a","updated":"a","client":{"version":"1"}})",
       "duplicate field `updated` at line 1 column 24"},
      {"inside a platform entry, space before the colon",
       R"({"client":{"version":"1","linux-arm64":{"url":"a","url" :"a"}},"updated":""})",
       "duplicate field `url` at line 1 column 56"},
  };
  for (const RejectCase& c : kCases) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, RejectsValuesOfTheWrongType) {
  constexpr RejectCase kCases[] = {
      {"client null", R"({"client":null,"updated":""})",
       "invalid type: null, expected struct VersionInfo at line 1 column 14"},
      {"client an array", R"({"client":[],"updated":""})",
       "invalid type: sequence, expected struct VersionInfo at line 1 column 10"},
      {"updated null", R"({"client":{"version":"1"},"updated":null})",
       "invalid type: null, expected a string at line 1 column 40"},
      {"version a number",
       "{\n  \"client\": {\n    \"version\": 1.2\n  },\n  \"updated\": \"x\"\n}",
       "invalid type: floating point `1.2`, expected a string at line 3 column 18"},
      {"version an integer", R"({"client":{"version":7}})",
       "invalid type: integer `7`, expected a string at line 1 column 22"},
      {"version a whole float", R"({"client":{"version":1.0}})",
       "invalid type: floating point `1.0`, expected a string at line 1 column 24"},
      {"version negative", R"({"client":{"version":-3}})",
       "invalid type: integer `-3`, expected a string at line 1 column 23"},
      {"version minus zero", R"({"client":{"version":-0}})",
       "invalid type: floating point `-0.0`, expected a string at line 1 column 23"},
      {"version true", R"({"client":{"version":true}})",
       "invalid type: boolean `true`, expected a string at line 1 column 25"},
      {"version an object", R"({"client":{"version":{"major":1}}})",
       "invalid type: map, expected a string at line 1 column 21"},
      {"entry of a platform never used",
       R"({"client":{"version":"1","linux-x64":{"url":5}},"updated":""})",
       "invalid type: integer `5`, expected a string at line 1 column 45"},
      {"a number among the files",
       R"({"client":{"version":"1"},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":["a",3]},"updated":""})",
       "invalid type: integer `3`, expected a string at line 1 column 88"},
      {"files a string",
       R"({"client":{"version":"1"},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":"a\"b\n"}})",
       "invalid type: string \"a\\\"b\\n\", expected a sequence at line 1 column 90"},
      {"ffmpeg a string", R"({"client":{"version":"1"},"ffmpeg-windows-x64":"7.1"})",
       "invalid type: string \"7.1\", expected struct FfmpegInfo at line 1 column 52"},
      {"document an array", "[]",
       "invalid type: sequence, expected struct LatestVersions at line 1 column 0"},
      {"document a number", "5",
       "invalid type: integer `5`, expected struct LatestVersions at line 1 column 1"},
      {"type fault before a later syntax fault", R"({"client":5,)",
       "invalid type: integer `5`, expected struct VersionInfo at line 1 column 11"},
      {"columns count bytes", "{\"\xC3\xBC\":0,\"client\":5}",
       "invalid type: integer `5`, expected struct VersionInfo at line 1 column 18"},
  };
  for (const RejectCase& c : kCases) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, DigestsAndSignaturesMustHaveTheirForm) {
  const std::string a64(64, 'a');
  const std::string kExpected = ", expected a SHA-256 digest (64 lower-case hex digits) at line 1 ";
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const Case kCases[] = {
      {"upper case", R"({"client":{"version":"1","sha256":")" + std::string(64, 'A') + R"("}})",
       "invalid value: string \"" + std::string(64, 'A') + "\"" + kExpected + "column 100"},
      {"one digit short",
       R"({"client":{"version":"1","windows-arm64":{"url":"u","update_sha256":")" + a64.substr(1) +
           R"("}}})",
       "invalid value: string \"" + a64.substr(1) + "\"" + kExpected + "column 133"},
      {"of a bundle",
       R"({"client":{"version":"1"},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":[],"sha256":"x"}})",
       "invalid value: string \"x\"" + kExpected + "column 97"},
      {"a number", R"({"client":{"version":"1","update_sha256":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {"a signature cut short", R"({"client":{"version":"1","signature":"AAAA"}})",
       "invalid value: string \"AAAA\", expected a base64 Ed25519 signature (88 characters) at "
       "line 1 column 43"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_latest_versions(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.message);
  }

  const std::string signature = std::string(86, 'A') + "==";
  const auto signed_manifest = parse_latest_versions(
      R"({"client":{"version":"1","signature":")" + signature +
      R"(","windows-arm64":{"url":"u","signature":")" + signature +
      R"("}},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":[],"signature":)" +
      R"(null},"updated":""})");
  ASSERT_TRUE(signed_manifest.has_value()) << signed_manifest.error().message();
  EXPECT_EQ(signed_manifest->client.signature, signature);
  EXPECT_EQ(signed_manifest->client.windows_arm64->signature, signature);
  EXPECT_EQ(signed_manifest->ffmpeg_windows_arm64->signature, std::nullopt);
}

TEST(ManifestParse, ReadsAPlatformsPatchesAsAList) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string c(64, 'c');
  const std::string text = R"({"client":{"version":"1.2.0","windows-arm64":{"url":"u",
    "client_sha256":")" + a +
                           R"(","patches":[
    {"from":"1.1.0","from_sha256":")" +
                           b + R"(","url":"p1","sha256":")" + c + R"(","size":7},
    {"from":"1.0.0","from_sha256":")" +
                           c + R"(","url":"p2","sha256":")" + b + R"(","size":9,
     "future":[1,{"x":2}]}]}},"updated":""})";
  const auto latest = parse_latest_versions(text);
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  const PlatformVersionInfo& platform = *latest->client.windows_arm64;
  EXPECT_EQ(platform.client_sha256, a);
  ASSERT_EQ(platform.patches.size(), 2U);
  EXPECT_EQ(platform.patches[0].from, "1.1.0");
  EXPECT_EQ(platform.patches[0].from_sha256, b);
  EXPECT_EQ(platform.patches[0].url, "p1");
  EXPECT_EQ(platform.patches[0].sha256, c);
  EXPECT_EQ(platform.patches[0].size, 7U);
  EXPECT_EQ(platform.patches[1].url, "p2");
  EXPECT_EQ(find_patch(platform, "1.0.0", c), &platform.patches[1]);
  EXPECT_EQ(find_patch(platform, "1.0.0", b), nullptr);  // made from another client
  EXPECT_EQ(find_patch(platform, "0.9.0", c), nullptr);
}

TEST(ManifestParse, RejectsPatchesOfTheWrongShape) {
  constexpr RejectCase kCases[] = {
      {"patches an object",
       R"({"client":{"version":"1","linux-x64":{"url":"u","patches":{}}},"updated":""})",
       "invalid type: map, expected a sequence at line 1 column 58"},
      {"a patch a string",
       R"({"client":{"version":"1","linux-x64":{"url":"u","patches":["p"]}},"updated":""})",
       "invalid type: string \"p\", expected struct ClientPatch at line 1 column 62"},
      {"a patch without its size",
       R"({"client":{"version":"1","linux-x64":{"url":"u","patches":[{"from":"1","url":"p"}]}}})",
       "missing field `from_sha256` at line 1 column 81"},
  };
  for (const RejectCase& c : kCases) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, RejectsTextThatIsNotOneJsonObject) {
  constexpr RejectCase kCases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"not JSON", "hello", "expected value at line 1 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{\"client\":{\"version\":\"1\"},\"updated\":\"\"}",
       "expected value at line 1 column 1"},
      {"second object", R"({"client":{"version":"1"},"updated":""}{})",
       "trailing characters at line 1 column 40"},
      {"text after whitespace", "{\"client\":{\"version\":\"1\"},\"updated\":\"\"}\n x",
       "trailing characters at line 2 column 2"},
      {"cut inside an object", R"({"client":{"version":"1"})",
       "EOF while parsing an object at line 1 column 25"},
      {"cut after a key", R"({"client")", "EOF while parsing an object at line 1 column 9"},
      {"cut after a colon", R"({"client":)", "EOF while parsing a value at line 1 column 10"},
      {"cut inside a list", R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {"cut after a list's first value", R"({"x":[1)",
       "EOF while parsing a list at line 1 column 7"},
      {"cut inside a string", R"({"client":{"version":"1.)",
       "EOF while parsing a string at line 1 column 24"},
      {"cut inside a literal", R"({"x":nu)", "EOF while parsing a value at line 1 column 7"},
      {"trailing comma in an object", R"({"client":{"version":"1"},"updated":"" ,})",
       "trailing comma at line 1 column 41"},
      {"trailing comma in a list", R"({"x":[1,])", "trailing comma at line 1 column 9"},
      {"missing comma in a list", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {"missing comma in an object", R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
      {"unquoted key", "{client:1}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"client" 1})", "expected `:` at line 1 column 11"},
      {"misspelt literal", R"({"client":tru})", "expected ident at line 1 column 14"},
      {"stray character as a value", R"({"x":[1,2,}])", "expected value at line 1 column 11"},
      {"leading zero", R"({"x":01})", "invalid number at line 1 column 7"},
      {"leading zero at the very end", "01", "invalid number at line 1 column 2"},
      {"number ending the text", "-12",
       "invalid type: integer `-12`, expected struct LatestVersions at line 1 column 3"},
      {"number before a minus", "[1-2]",
       "invalid type: sequence, expected struct LatestVersions at line 1 column 0"},
      {"bare minus", R"({"x":-})", "invalid number at line 1 column 7"},
      {"fraction without digits", R"({"x":1.})", "invalid number at line 1 column 8"},
      {"number out of range", R"({"client":{"version":1e400}})",
       "number out of range at line 1 column 26"},
      {"number out of range among the files",
       R"({"client":{"version":"1"},"ffmpeg-windows-arm64":{"version":"7","url":"u","files":["a",-1e999]},"updated":""})",
       "number out of range at line 1 column 93"},
      {"syntax fault after an unlisted number out of range", R"({"x":[1e999,]})",
       "trailing comma at line 1 column 13"},
      {"missing comma after an unlisted number out of range", R"({"x":1e999 "y":2})",
       "expected `,` or `}` at line 1 column 12"},
      {"malformed number in an unlisted value", R"({"x":[1e999,1e]})",
       "invalid number at line 1 column 15"},
      {"invalid escape", R"({"x":"a\q"})", "invalid escape at line 1 column 9"},
      {"bad hex escape", R"({"x":"\u12G4"})", "invalid escape at line 1 column 12"},
      {"lone trailing surrogate", R"({"x":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 12"},
      {"leading surrogate without its pair", R"({"x":"\ud83dx"})",
       "unexpected end of hex escape at line 1 column 13"},
      {"control character in a string", "{\"x\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"invalid UTF-8 in a string", "{\"x\":\"a\xFF\"}",
       "invalid unicode code point at line 1 column 9"},
  };
  for (const RejectCase& c : kCases) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, NumbersBeyondADoubleMatterOnlyInListedMembers) {
  const std::string digits(400, '9');
  struct Case {
    std::string_view name;
    std::string text;
  };
  // Each manifest is {"client":{"version":"1","windows-x64":{"url":"w"}},"updated":"t"} with one
  // unlisted member added, and must read exactly as that manifest does.
  const Case kIgnored[] = {
      {"huge number at the top level",
       R"({"n":1e999,"client":{"version":"1","windows-x64":{"url":"w"}},"updated":"t"})"},
      {"400-digit integer at the top level",
       R"({"client":{"version":"1","windows-x64":{"url":"w"}},"n":)" + digits +
           R"(,"updated":"t"})"},
      {"huge number in a listed record",
       R"({"client":{"version":"1","x":-1E+999,"windows-x64":{"url":"w"}},"updated":"t"})"},
      {"400-digit integer in a listed record",
       R"({"client":{"version":"1","windows-x64":{"url":"w","x":-)" + digits +
           R"(}},"updated":"t"})"},
      {"numbers of every size deep in an unlisted value",
       R"({"client":{"version":"1","x":{"y":[1e999,{"z":)" + digits +
           R"(.5e-99999},0]},"windows-x64":{"url":"w"}},"updated":"t"})"},
  };
  for (const Case& c : kIgnored) {
    SCOPED_TRACE(c.name);
    const auto latest = parse_latest_versions(c.text);
    ASSERT_TRUE(latest.has_value()) << latest.error().message();
    EXPECT_EQ(latest->client.version, "1");
    EXPECT_FALSE(latest->client.url.has_value());
    EXPECT_FALSE(latest->client.update_url.has_value());
    ASSERT_TRUE(latest->client.windows_x64.has_value());
    EXPECT_EQ(latest->client.windows_x64->url, "w");
    EXPECT_FALSE(latest->client.windows_x64->update_url.has_value());
    EXPECT_FALSE(latest->client.windows_arm64.has_value());
    EXPECT_FALSE(latest->ffmpeg_windows_x64.has_value());
    EXPECT_FALSE(latest->ffmpeg_windows_arm64.has_value());
    EXPECT_EQ(latest->updated, "t");
  }

  // A listed member still reads the number, and one beyond a double is refused where it ends.
  const std::string as_version = R"({"client":{"version":)" + digits + "}}";
  const RejectCase kRefused[] = {
      {"400-digit integer as the version", as_version, "number out of range at line 1 column 421"},
      {"huge number as a platform's url",
       R"({"client":{"version":"1","linux-x64":{"url":1e999}},"updated":""})",
       "number out of range at line 1 column 49"},
  };
  for (const RejectCase& c : kRefused) {
    expect_rejected(c);
  }
}

TEST(ManifestParse, SkipsDeeplyNestedUnlistedValuesWithoutRecursing) {
  // The lexer and this reader keep their own stacks, so depth costs memory, never the call stack.
  std::string text = R"({"client":{"version":"1"},"updated":"","deep":)";
  text.append(100000, '[');
  text.append(100000, ']');
  text += '}';
  EXPECT_TRUE(parse_latest_versions(text).has_value());
}

TEST(ManifestClientUrl, FirstMatchWins) {
  struct Case {
    std::string_view name;
    std::string_view client_json;
    std::string_view platform_key;
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"platform update_url before its url",
       R"({"version":"1","url":"top","windows-arm64":{"url":"arm","update_url":"arm-upd"}})",
       "windows-arm64", "arm-upd"},
      {"platform url", R"({"version":"1","update_url":"top-upd","windows-arm64":{"url":"arm"}})",
       "windows-arm64", "arm"},
      {"other platforms ignored, top-level url used",
       R"({"version":"1","url":"top","windows-x64":{"url":"x64"}})", "windows-arm64", "top"},
      {"top-level update_url before url", R"({"version":"1","url":"top","update_url":"top-upd"})",
       "windows-arm64", "top-upd"},
      {"nothing to download", R"({"version":"1","windows-x64":{"url":"x64"}})", "windows-arm64",
       std::nullopt},
      {"the key a build configures", R"({"version":"1","url":"top","windows-x64":{"url":"x64"}})",
       "windows-x64", "x64"},
      {"an unknown key falls back", R"({"version":"1","url":"top","windows-x64":{"url":"x64"}})",
       "plan9-mips", "top"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = "{\"client\":" + std::string(c.client_json) + ",\"updated\":\"\"}";
    const auto latest = parse_latest_versions(text);
    ASSERT_TRUE(latest.has_value()) << latest.error().message();
    EXPECT_EQ(client_download_url(latest->client, c.platform_key), c.expected);
  }
}

TEST(ManifestClientUrl, EachAddressComesWithItsOwnDigest) {
  const std::string d1(64, '1'), d2(64, '2'), d3(64, '3'), d4(64, '4');
  struct Case {
    std::string name;
    std::string client_json;
    std::optional<std::string> url;
    std::optional<std::string> sha256;
  };
  const Case kCases[] = {
      {"platform update_url with update_sha256",
       R"({"version":"1","windows-arm64":{"url":"arm","update_url":"upd","sha256":")" + d1 +
           R"(","update_sha256":")" + d2 + R"("}})",
       "upd", d2},
      {"platform url with sha256",
       R"({"version":"1","windows-arm64":{"url":"arm","sha256":")" + d1 + R"("},"sha256":")" + d3 +
           R"("})",
       "arm", d1},
      {"update_url without its digest has none, whatever url has",
       R"({"version":"1","windows-arm64":{"url":"arm","update_url":"upd","sha256":")" + d1 +
           R"("}})",
       "upd", std::nullopt},
      {"top-level update_url",
       R"({"version":"1","url":"top","update_url":"top-upd","sha256":")" + d3 +
           R"(","update_sha256":")" + d4 + R"("})",
       "top-upd", d4},
      {"top-level url", R"({"version":"1","url":"top","sha256":")" + d3 + R"("})", "top", d3},
      {"none", R"({"version":"1"})", std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto latest =
        parse_latest_versions("{\"client\":" + c.client_json + ",\"updated\":\"\"}");
    ASSERT_TRUE(latest.has_value()) << latest.error().message();
    const std::optional<ClientDownload> download = client_download(latest->client, "windows-arm64");
    ASSERT_EQ(download.has_value(), c.url.has_value());
    if (download) {
      EXPECT_EQ(download->url, *c.url);
      EXPECT_EQ(download->sha256, c.sha256);
    }
  }
}

TEST(ManifestFfmpeg, FindsTheBundleForTheConfiguredKey) {
  const auto latest = parse_latest_versions(kFullManifest);
  ASSERT_TRUE(latest.has_value());
  const FfmpegInfo* arm64 = find_ffmpeg(*latest, "ffmpeg-windows-arm64");
  ASSERT_NE(arm64, nullptr);
  EXPECT_EQ(arm64->version, "7.1");
  EXPECT_EQ(find_ffmpeg(*latest, "ffmpeg-windows-x64"), nullptr);  // null in the document
  EXPECT_EQ(find_ffmpeg(*latest, "ffmpeg-linux-x64"), nullptr);
}

}  // namespace
}  // namespace wickerloom
