#include "install/unpack.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using wickerloom::test::read_file;
using wickerloom::test::TempDir;
using wickerloom::test::write_file;

// Compares as bytes: a char above 0x7F is negative and would never equal a byte.
bool same_byte(std::uint8_t byte, char c) {
  return byte == static_cast<std::uint8_t>(c);
}

Bytes to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}
std::string to_string(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

Bytes& operator+=(Bytes& left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Bytes no compressor can shrink, so they travel as raw blocks: a flipped byte in them reaches
// the output unchanged and only a checksum can notice.
std::string random_text(std::size_t size, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::string text(size, '\0');
  std::generate(text.begin(), text.end(), [&] { return static_cast<char>(engine() & 0xFF); });
  return text;
}

// Text that compresses well, so the output is many times the input.
std::string repetitive_text(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line % 97) + " of the client executable\n";
  }
  text.resize(size);
  return text;
}

struct FrameOptions {
  bool checksum = false;
  bool declare_size = true;
};

Bytes zstd_frame(std::string_view content, FrameOptions options = {}) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                     &ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, options.declare_size ? 1 : 0);
  Bytes frame(ZSTD_compressBound(content.size()));
  const std::size_t size =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), content.data(), content.size());
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

// The decoder that keeps its output and the one that streams it must agree on every input: the
// streaming one is collected here so both face the same cases.
enum class Decoder { Whole, Streamed };

class ZstdDecoderTest : public testing::TestWithParam<Decoder> {
 protected:
  static Result<Bytes> decode(std::span<const std::uint8_t> input,
                              std::size_t max_output = kMaxDecodedClient) {
    if (GetParam() == Decoder::Whole) {
      return decompress_zstd(input, max_output);
    }
    Bytes output;
    auto decoded = decompress_zstd_to(
        input,
        [&](std::span<const std::uint8_t> piece) -> Result<void> {
          EXPECT_FALSE(piece.empty());
          output.insert(output.end(), piece.begin(), piece.end());
          return {};
        },
        max_output);
    if (!decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    return output;
  }
};

INSTANTIATE_TEST_SUITE_P(Decoders, ZstdDecoderTest,
                         testing::Values(Decoder::Whole, Decoder::Streamed),
                         [](const testing::TestParamInfo<Decoder>& decoder) {
                           return decoder.param == Decoder::Whole ? "Whole" : "Streamed";
                         });

void expect_zstd_failure(const Result<Bytes>& result) {
  ASSERT_FALSE(result.has_value()) << "decoded " << result->size() << " bytes";
  EXPECT_EQ(result.error().message(), "Failed to decompress zstd data");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_FALSE(result.error().cause()->message().empty());
}

TEST_P(ZstdDecoderTest, DecodesSingleFrames) {
  struct Case {
    std::string_view label;
    std::string content;
    FrameOptions options;
  };
  const std::vector<Case> cases{
      {"empty content", "", {}},
      {"one byte", "x", {}},
      {"incompressible", random_text(300'000), {.checksum = true}},
      // Several times the first output allocation, so the output has to grow while decoding.
      {"no declared size", repetitive_text(5'000'000), {.declare_size = false}},
      {"declared size", repetitive_text(5'000'000), {.checksum = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<Bytes> result = decode(zstd_frame(c.content, c.options));
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_TRUE(to_string(*result) == c.content);
  }
}

TEST_P(ZstdDecoderTest, StopsAtTheOutputCeilingBeforeMakingIt) {
  // Frames of zeros are tiny and decode to any size their maker likes.
  const std::string zeros(3'000'000, '\0');
  const Bytes frame = zstd_frame(zeros, {.declare_size = false});
  Bytes bomb;
  for (int i = 0; i < 4; ++i) {
    bomb.insert(bomb.end(), frame.begin(), frame.end());
  }
  const Result<Bytes> refused = decode(bomb, 10'000'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Failed to decompress zstd data: larger than 10000000 bytes once decoded");
  const Result<Bytes> exact = decode(bomb, 12'000'000);
  ASSERT_TRUE(exact.has_value()) << exact.error().chain();
  EXPECT_EQ(exact->size(), 12'000'000U);
}

TEST_P(ZstdDecoderTest, JoinsConcatenatedFrames) {
  const std::string first = repetitive_text(2'000'000);
  const std::string second = random_text(70'000);
  Bytes payload = zstd_frame(first);
  payload += zstd_frame(second, {.checksum = true, .declare_size = false});
  payload += zstd_frame("");
  payload += zstd_frame("tail");

  const Result<Bytes> result = decode(payload);
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_TRUE(to_string(*result) == first + second + "tail");
}

// A frame written by hand: a 1 KiB window, the content size stated in eight bytes (whatever
// the content really is), and the content as one raw block.
Bytes frame_declaring(std::uint64_t declared, std::string_view content) {
  Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x00};
  for (int shift = 0; shift < 64; shift += 8) {
    frame.push_back(static_cast<std::uint8_t>(declared >> shift));
  }
  const std::uint32_t block = static_cast<std::uint32_t>(content.size()) << 3 | 1U;
  frame.insert(frame.end(),
               {static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
                static_cast<std::uint8_t>(block >> 16)});
  frame += to_bytes(content);
  return frame;
}

TEST_P(ZstdDecoderTest, DecodesHandMadeFrame) {
  const Result<Bytes> result = decode(frame_declaring(5, "hello"));
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  EXPECT_EQ(to_string(*result), "hello");
}

TEST_P(ZstdDecoderTest, RejectsDamagedInput) {
  const Bytes frame = zstd_frame(repetitive_text(100'000));
  const Bytes checked = zstd_frame(random_text(10'000), {.checksum = true});
  struct Case {
    std::string_view label;
    Bytes input;
  };
  std::vector<Case> cases{
      {"cut by one byte", Bytes(frame.begin(), frame.end() - 1)},
      {"cut to its header", Bytes(frame.begin(), frame.begin() + 6)},
      {"second frame cut by one byte", frame},
      {"corrupt magic number", frame},
      {"content byte flipped under a checksum", checked},
      {"trailing garbage", frame},
      {"not zstd at all", to_bytes("plain text, not a frame")},
      // The stated size is only a hint for allocating: a terabyte promised by a few bytes must
      // neither be allocated nor accepted.
      {"size stated far too large", frame_declaring(std::uint64_t{1} << 40, "hello")},
      {"size stated too small", frame_declaring(2, "hello")},
  };
  cases[2].input += Bytes(frame.begin(), frame.end() - 1);
  cases[3].input[1] ^= 0xFF;
  cases[4].input[checked.size() / 2] ^= 0x01;
  cases[5].input += to_bytes("junk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_zstd_failure(decode(c.input));
  }
}

TEST_P(ZstdDecoderTest, ReportsChecksumMismatchAsCause) {
  Bytes frame = zstd_frame(random_text(10'000), {.checksum = true});
  frame[frame.size() / 2] ^= 0x01;
  const Result<Bytes> result = decode(frame);
  expect_zstd_failure(result);
  EXPECT_NE(result.error().cause()->message().find("checksum"), std::string::npos)
      << result.error().chain();
}

TEST_P(ZstdDecoderTest, RejectsWindowAboveDefaultLimit) {
  // What a compressor reading from a pipe with --long=31 writes: it cannot shrink the window to
  // the input it has not seen, so the frame asks for 2 GiB (window descriptor 0xA8) even though
  // it holds 1000 bytes, here as one raw block.
  const std::string content = random_text(1000, 5);
  Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA8};
  const std::uint32_t block = static_cast<std::uint32_t>(content.size()) << 3 | 1U;
  frame.insert(frame.end(),
               {static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
                static_cast<std::uint8_t>(block >> 16)});
  frame += to_bytes(content);
  const Result<Bytes> result = decode(frame);
  expect_zstd_failure(result);
  EXPECT_NE(result.error().cause()->message().find("memory"), std::string::npos)
      << result.error().chain();
}

TEST_P(ZstdDecoderTest, RejectsEmptyInput) {
  expect_zstd_failure(decode({}));
}

// ---- streamed decoding ----------------------------------------------------------------------

TEST(ZstdStreamedDecodeTest, HandsOverTheOutputInOrderedPiecesOfBoundedSize) {
  const std::string content = repetitive_text(11'000'000);
  std::vector<std::size_t> pieces;
  std::string output;
  const auto decoded = decompress_zstd_to(zstd_frame(content, {.declare_size = false}),
                                          [&](std::span<const std::uint8_t> piece) {
                                            pieces.push_back(piece.size());
                                            output.append(piece.begin(), piece.end());
                                            return Result<void>{};
                                          });
  ASSERT_TRUE(decoded.has_value()) << decoded.error().chain();
  EXPECT_TRUE(output == content);
  // Never the whole output at once: that would be the memory the streaming form exists to save.
  EXPECT_GT(pieces.size(), 1U);
  EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), std::size_t{4} << 20);
}

TEST(ZstdStreamedDecodeTest, ASinkFailureStopsTheDecodingAndIsReturnedAsItIs) {
  int calls = 0;
  const auto decoded = decompress_zstd_to(zstd_frame(repetitive_text(20'000'000)),
                                          [&](std::span<const std::uint8_t>) -> Result<void> {
                                            ++calls;
                                            return fail("No space left on device (os error 28)");
                                          });
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "No space left on device (os error 28)");
  EXPECT_EQ(calls, 1);
}

TEST(ZstdStreamedDecodeTest, NoByteBeyondTheCeilingReachesTheSink) {
  const Bytes frame = zstd_frame(std::string(3'000'000, '\0'), {.declare_size = false});
  Bytes bomb;
  for (int i = 0; i < 4; ++i) {
    bomb += frame;
  }
  std::size_t given = 0;
  const auto decoded = decompress_zstd_to(
      bomb,
      [&](std::span<const std::uint8_t> piece) {
        given += piece.size();
        return Result<void>{};
      },
      10'000'000);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(),
            "Failed to decompress zstd data: larger than 10000000 bytes once decoded");
  EXPECT_LE(given, 10'000'000U);
}

// ---- ZIP -----------------------------------------------------------------------------------

using Entry = test::ZipEntry;
using test::make_zip;

std::size_t find_bytes(const Bytes& haystack, std::string_view needle) {
  const auto at =
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), same_byte);
  if (at == haystack.end()) {
    ADD_FAILURE() << "bytes not in the archive";
    return haystack.size();
  }
  return static_cast<std::size_t>(at - haystack.begin());
}

// Every entry below the folder, by path relative to it, as UTF-8: a narrow path from the C++
// library is in the ANSI code page on Windows, which would hide what the file is really called.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::u8string name = fs::relative(item.path(), folder).generic_u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The install folder sits two levels down, so a name that climbs out of it would land in a
// folder the test can see.
class ExtractZipTest : public ::testing::Test {
 protected:
  ExtractZipTest() { fs::create_directories(dest_); }

  Result<void> extract(const std::vector<Entry>& entries) {
    return extract_zip(make_zip(entries), dest_);
  }
  // Everything under the temporary root is the install folder, its parent, or inside it.
  void expect_outside_untouched() const {
    std::vector<std::string> expected{"outer", "outer/dest"};
    for (const std::string& name : listing(dest_)) {
      expected.push_back("outer/dest/" + name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(root_.path()), expected);
  }

  TempDir root_;
  fs::path dest_ = root_ / "outer" / "dest";
};

void expect_error(const Result<void>& result, std::string_view message) {
  ASSERT_FALSE(result.has_value()) << "extraction succeeded";
  EXPECT_EQ(result.error().message(), message) << result.error().chain();
}

TEST_F(ExtractZipTest, WritesStoredAndDeflatedEntries) {
  const std::vector<Entry> entries{
      {"stored.dll", random_text(1000), false},
      {"deflated.dll", repetitive_text(100'000), true},
      // Several copy chunks long, in both methods.
      {"big-stored.dll", random_text(700'000, 3), false},
      {"big-deflated.dll", repetitive_text(3'000'000), true},
      {"empty.dll", "", true},
  };
  ASSERT_TRUE(extract(entries).has_value());
  EXPECT_EQ(listing(dest_), (std::vector<std::string>{"big-deflated.dll", "big-stored.dll",
                                                      "deflated.dll", "empty.dll", "stored.dll"}));
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(read_file(dest_ / entry.name) == entry.content);
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat((dest_ / entry.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
#endif
  }
  expect_outside_untouched();
}

TEST_F(ExtractZipTest, EmptyArchiveWritesNothing) {
  ASSERT_TRUE(extract({}).has_value());
  EXPECT_TRUE(listing(dest_).empty());
}

TEST_F(ExtractZipTest, LaterEntryOfSameNameWinsAndReplacesOldFile) {
  write_file(dest_ / "a.dll", "an older and much longer copy of the library");
  ASSERT_TRUE(extract({{"bin/a.dll", "first"}, {"a.dll", "second"}}).has_value());
  EXPECT_EQ(listing(dest_), std::vector<std::string>{"a.dll"});
  EXPECT_EQ(read_file(dest_ / "a.dll"), "second");
}

TEST_F(ExtractZipTest, KeepsOnlyLastNameComponent) {
  struct Case {
    std::string name;
    std::string output;
  };
  const std::vector<Case> cases{
      {"../../b.dll", "b.dll"},       {"/abs/c.dll", "c.dll"},  {"C:\\x\\d.dll", "d.dll"},
      {"dir\\..\\e.dll", "e.dll"},    {"a/b/c/f.dll", "f.dll"}, {"..\\..\\g.dll", "g.dll"},
      {"\\\\server\\h.dll", "h.dll"},
  };
  std::vector<Entry> entries;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    entries.push_back({c.name, "content of " + c.name});
    expected.push_back(c.output);
  }
  ASSERT_TRUE(extract(entries).has_value());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dest_), expected);
  for (const Case& c : cases) {
    EXPECT_EQ(read_file(dest_ / c.output), "content of " + c.name);
  }
  expect_outside_untouched();
}

TEST_F(ExtractZipTest, RefusesNamesWithoutFileComponent) {
  for (const std::string name : {"..", "", ".", "x/..", "a\\..", "C:", "dir/C:"}) {
    SCOPED_TRACE("entry name '" + name + "'");
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    expect_error(extract({{"good.dll", "good"}, {name, "escaped"}}), "Failed to create " + name);
    EXPECT_EQ(listing(dest_), std::vector<std::string>{"good.dll"});
    expect_outside_untouched();
  }
}

TEST_F(ExtractZipTest, RefusesWindowsStreamAndDeviceNames) {
  struct Case {
    std::string name;
    std::string output;
  };
  const std::vector<Case> refused{
      {"a.dll:stream", "a.dll:stream"},
      {"bin/x:y", "x:y"},
      {"C:evil.dll", "C:evil.dll"},
      {"CON", "CON"},
      {"nul.dll", "nul.dll"},
      {"dir/Com1.txt", "Com1.txt"},
      {"lpt9", "lpt9"},
      {"aux .dll", "aux .dll"},
      {"PRN.tar.gz", "PRN.tar.gz"},
      {"COM\xC2\xB9.dll", "COM\xC2\xB9.dll"},
      {"conout$", "conout$"},
      // The launcher's own files: an archive that replaced them would break every later start.
      {"client.exe", "client.exe"},
      {"bin/CLIENT.EXE", "CLIENT.EXE"},
      {"launcher_config.json", "launcher_config.json"},
      {"Client_Version.txt", "Client_Version.txt"},
      {"ffmpeg_version.txt", "ffmpeg_version.txt"},
      {"WickerLoom-Launcher.exe", "WickerLoom-Launcher.exe"},
      // Names of the launcher's temporary kind: a later start would take them for leftovers.
      {"avcodec-61.dll~90", "avcodec-61.dll~90"},
      {"bin/~3k-1", "~3k-1"},
      {"~", "~"},
      {"avutil.dll.old-1234-0", "avutil.dll.old-1234-0"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE("entry name '" + c.name + "'");
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    expect_error(extract({{"good.dll", "good"}, {c.name, "bad"}}), "Failed to create " + c.output);
    EXPECT_EQ(listing(dest_), std::vector<std::string>{"good.dll"});
  }
  // Names that only resemble a device are ordinary files.
  fs::remove_all(dest_);
  fs::create_directory(dest_);
  const std::vector<std::string> allowed{"CONSOLE.dll", "nul_x.dll", "COM10.dll",
                                         "LPT0.dll",    "xcon.dll",  "progra~1.dll"};
  std::vector<Entry> entries;
  for (const std::string& name : allowed) {
    entries.push_back({name, name});
  }
  const Result<void> result = extract(entries);
  ASSERT_TRUE(result.has_value()) << result.error().chain();
  std::vector<std::string> expected = allowed;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dest_), expected);
}

// Replaces every occurrence, so the local header and the central directory agree.
void replace_all(Bytes& archive, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  std::size_t replaced = 0;
  for (auto at = archive.begin(); (at = std::search(at, archive.end(), from.begin(), from.end(),
                                                    same_byte)) != archive.end();) {
    at = std::transform(to.begin(), to.end(), at,
                        [](char c) { return static_cast<std::uint8_t>(c); });
    ++replaced;
  }
  EXPECT_EQ(replaced, 2U);
}

TEST_F(ExtractZipTest, EntryNamesBecomeUtf8) {
  // Without the UTF-8 flag a name is in the old DOS code page: 0x82 is "é", 0xE9 is "Θ".
  Bytes legacy = make_zip({{"b~~.dll", "legacy"}});
  replace_all(legacy, "b~~.dll", "b\x82\xE9.dll");
  ASSERT_TRUE(extract_zip(legacy, dest_).has_value());
  EXPECT_EQ(listing(dest_), std::vector<std::string>{"b\xC3\xA9\xCE\x98.dll"});

  // A name flagged as UTF-8 that is not makes the whole archive unreadable.
  Bytes broken = make_zip({{"a\xC3\xA9.dll", "broken"}});
  replace_all(broken, "a\xC3\xA9.dll", "a\xFF\xFE.dll");
  expect_error(extract_zip(broken, dest_), "Failed to open zip archive");
}

TEST_F(ExtractZipTest, FolderEntriesCreateNothing) {
  ASSERT_TRUE(
      extract({{"dir/", ""}, {"other\\", ""}, {"../", ""}, {"dir/a.dll", "a"}}).has_value());
  EXPECT_EQ(listing(dest_), std::vector<std::string>{"a.dll"});
  expect_outside_untouched();
}

TEST_F(ExtractZipTest, CorruptedCrcFailsAfterWritingEarlierEntries) {
  const std::string content = random_text(5000, 11);
  for (const bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "stored");
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    Bytes archive = make_zip({{"first.dll", "first"}, {"a.dll", content, deflate}});
    // Random bytes deflate to a stored block, so the content is findable in both methods.
    const std::size_t at = find_bytes(archive, std::string_view(content).substr(100, 32));
    ASSERT_LT(at, archive.size());
    archive[at + 10] ^= 0x20;
    const Result<void> result = extract_zip(archive, dest_);
    expect_error(result, "Failed to extract a.dll");
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_NE(result.error().cause()->message().find("CRC"), std::string::npos);
    EXPECT_EQ(read_file(dest_ / "first.dll"), "first");
  }
}

TEST_F(ExtractZipTest, UnreadableEntryFailsWithReaderText) {
  Bytes archive = make_zip({{"first.dll", "first"}, {"second.dll", "second"}});
  // Mark the second entry encrypted in the central directory (general purpose flag bit 0,
  // eight bytes into its header); with no password to give, the reader refuses to open it.
  const std::size_t local = find_bytes(archive, "second.dll");
  ASSERT_LT(local, archive.size());
  const Bytes rest(archive.begin() + static_cast<std::ptrdiff_t>(local) + 1, archive.end());
  const std::size_t central = local + 1 + find_bytes(rest, "second.dll") - 46;
  ASSERT_EQ(archive[central + 1], 'K');
  ASSERT_EQ(archive[central + 2], 1);
  archive[central + 8] |= 0x01;
  const Result<void> result = extract_zip(archive, dest_);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message().empty());
  EXPECT_EQ(result.error().message().rfind("Failed to", 0), std::string::npos)
      << result.error().message();
  EXPECT_EQ(listing(dest_), std::vector<std::string>{"first.dll"});
}

TEST_F(ExtractZipTest, RejectsBuffersThatAreNotArchives) {
  const Bytes archive = make_zip({{"a.dll", "a"}});
  const std::vector<std::pair<std::string_view, Bytes>> cases{
      {"empty buffer", {}},
      {"text", to_bytes("this is not a zip archive")},
      {"random bytes", to_bytes(random_text(4096))},
      {"archive cut short", Bytes(archive.begin(), archive.end() - 10)},
  };
  for (const auto& [label, data] : cases) {
    SCOPED_TRACE(label);
    expect_error(extract_zip(data, dest_), "Failed to open zip archive");
  }
  EXPECT_TRUE(listing(dest_).empty());
}

TEST_F(ExtractZipTest, FileThatCannotBeReplacedStopsExtraction) {
  fs::create_directory(dest_ / "x.dll");
  expect_error(extract({{"first.dll", "first"}, {"x.dll", "x"}, {"last.dll", "last"}}),
               "Failed to create x.dll");
  EXPECT_EQ(listing(dest_), (std::vector<std::string>{"first.dll", "x.dll"}));
}

#ifndef _WIN32
TEST_F(ExtractZipTest, DoesNotFollowLinkPlantedInDestination) {
  const fs::path target = root_ / "outer" / "target";
  write_file(target, "untouched");
  fs::create_symlink(target, dest_ / "s.dll");
  expect_error(extract({{"s.dll", "overwritten"}}), "Failed to create s.dll");
  EXPECT_EQ(read_file(target), "untouched");
}
#endif

}  // namespace
}  // namespace wickerloom
