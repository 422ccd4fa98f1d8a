/*
 * Runs whole publications into scratch folders and reads the results back with the code a launcher
 * uses. Workspace supplies input files and a valid request; a test changes what it is about,
 * publishes, and then either inspects the manifest and payloads or shows that a refusal changed
 * nothing. Publications within one test build on each other, since a run takes up the latest.json
 * that the run before left in the folder, so their order matters. The ZIP helpers build archives
 * with odd names and methods for the refusal cases. The last tests cover version texts and the
 * command line and touch no files.
 */
#include "publish.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "install/unpack.hpp"
#include "integrity/release_signature.hpp"
#include "integrity/sha256.hpp"
#include "release/manifest.hpp"
#include "release/release_statement.hpp"
#include "release/signed_records.hpp"
#include "statement_writer.hpp"
#include "support.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using wickerloom::test::read_file;
using wickerloom::test::TempDir;
using wickerloom::test::write_file;

// The .test domain is reserved for testing, so the address leads nowhere. It has no trailing
// slash, and the expected addresses are built by adding "/" and a file name.
constexpr std::string_view kBaseUrl = "https://cdn.example.test/releases";

Bytes to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string to_string(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Bytes no compressor can shrink, different for each seed.
std::string random_text(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes with every standard
  // library and the size comparisons below do not vary between hosts.
  std::mt19937 engine(seed);
  std::string text(size, '\0');
  std::generate(text.begin(), text.end(), [&] { return static_cast<char>(engine() & 0xFF); });
  return text;
}

// Something like an executable: long runs of repeated structure among varied bytes.
std::string executable_like(std::size_t size, unsigned seed) {
  std::string text;
  // The heading repeats every 13 blocks and the random part every 7, so the whole pattern returns
  // after 91 blocks, which is 5026 bytes. That is near enough for a compressor to find the
  // repetition. Neighbouring seeds share some random parts, as a block uses the seed plus 0 to 6.
  for (int block = 0; text.size() < size; ++block) {
    text += "section " + std::to_string(block % 13) + " code ";
    text += random_text(40, seed + static_cast<unsigned>(block % 7));
  }
  // The last block usually runs past the wanted size and is cut to fit.
  text.resize(size);
  return text;
}

// Every file and folder below `root` with its contents, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // A missing root gives an empty map, where the directory iterator would throw.
  if (!fs::exists(root)) {
    return entries;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Paths are relative and use forward slashes on every host. Folders get an entry of their own,
    // so an empty folder left behind shows up as a difference too.
    entries[fs::relative(entry.path(), root).generic_string()] =
        entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return entries;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before a test compares them
  // with a list. Temporary files would be listed as well, which is how leftovers are noticed.
  std::sort(names.begin(), names.end());
  return names;
}

// An entry to be written. Only the name has to be given: the contents are then empty and the
// method is deflate. A name that ends in a slash stands for a folder.
struct ZipEntry {
  std::string name = {};
  std::string contents = {};
  zip_int32_t method = ZIP_CM_DEFLATE;
};

struct ArchiveDeleter {
  // zip_discard closes an archive without writing changes. That suits one opened for reading, and
  // also one that a failed assertion abandons half built.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;

// write_zip and set_other_methods both decide by this test and must agree: what the first writes
// stored in place of another method is exactly what the second relabels.
bool is_stored_or_deflated(zip_int32_t method) {
  return method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE;
}

// libzip compresses only with the methods it was built with (the Windows build has no bzip2), so
// an entry meant to carry another method is written stored, and the method is then set in its
// two headers: the central directory's, which readers judge an entry by, and the local one.
void set_other_methods(const fs::path& file, const std::vector<ZipEntry>& entries) {
  std::string bytes = read_file(file);
  // Reads a little-endian number: the bytes 34 12 give 0x1234. Going through unsigned char keeps
  // bytes above 0x7F from turning negative, and at() throws rather than reading past the end.
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes.at(at))) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
  };
  const auto u32 = [&u16](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto put16 = [&bytes](std::size_t at, zip_int32_t value) {
    bytes.at(at) = static_cast<char>(value & 0xFF);
    bytes.at(at + 1) = static_cast<char>((value >> 8) & 0xFF);
  };
  // The end record (no comment follows it) says where the central directory is.
  ASSERT_GE(bytes.size(), 22U);
  // Without a comment the end record is exactly 22 bytes long, so it starts that far from the end
  // of the file. The signature check that follows confirms it.
  const std::size_t end = bytes.size() - 22;
  ASSERT_EQ(bytes.substr(end, 4), "PK\5\6");
  // Within the end record, offset 16 holds the start of the central directory and offset 10 the
  // number of entries in it.
  std::size_t at = u32(end + 16);
  for (std::size_t count = u16(end + 10); count > 0; --count) {
    ASSERT_EQ(bytes.substr(at, 4), "PK\1\2");
    // A central header has 46 fixed bytes followed by the name, whose length stands at offset 28.
    const std::string name = bytes.substr(at + 46, u16(at + 28));
    for (const ZipEntry& entry : entries) {
      if (entry.name == name && !is_stored_or_deflated(entry.method)) {
        // The method is at offset 10 in the central header. The local header, whose position
        // stands at offset 42, has it at offset 8. The contents are left alone, so the entry only
        // claims to be compressed in that way.
        put16(at + 10, entry.method);
        put16(u32(at + 42) + 8, entry.method);
      }
    }
    // The name, the extra field and the comment vary in length, so all three are added to reach
    // the next header.
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  write_file(file, bytes);
}

// An archive written by libzip, which stores any name it is given as it is.
void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  int error = 0;
  ArchivePtr archive(zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  ASSERT_TRUE(archive) << "zip_open " << error;
  for (const ZipEntry& entry : entries) {
    // The last argument tells libzip not to free the buffer. It does not copy the data either but
    // reads it when the archive is closed, so `entries` has to stay alive and unchanged until
    // zip_close returns.
    zip_source_t* source =
        zip_source_buffer(archive.get(), entry.contents.data(), entry.contents.size(), 0);
    const zip_int64_t index = zip_file_add(archive.get(), entry.name.c_str(), source, 0);
    ASSERT_GE(index, 0) << zip_strerror(archive.get());
    // A method libzip may lack is replaced by stored here and put into the headers afterwards.
    const zip_int32_t method = is_stored_or_deflated(entry.method) ? entry.method : ZIP_CM_STORE;
    ASSERT_EQ(zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), method, 0),
              0);
  }
  ASSERT_EQ(zip_close(archive.get()), 0) << zip_strerror(archive.get());
  // A successful zip_close has already freed the archive, so the pointer is let go without running
  // the deleter. When the assertion above fails, the archive is still owned and gets discarded.
  static_cast<void>(archive.release());
  // This edits bytes on disk, so it can only run once zip_close has written the file.
  set_other_methods(file, entries);
}

struct ZipListing {
  std::string name = {};
  zip_uint16_t method = 0;
  std::time_t modified = 0;
};

std::vector<ZipListing> list_zip(const fs::path& file) {
  int error = 0;
  const ArchivePtr archive(zip_open(file.string().c_str(), ZIP_RDONLY, &error));
  std::vector<ZipListing> listing;
  // ASSERT_TRUE works only in functions that return void, hence the expectation followed by an
  // early return.
  EXPECT_TRUE(archive) << "zip_open " << error;
  if (!archive) {
    return listing;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
    zip_stat_t stat;
    EXPECT_EQ(zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat), 0);
    // The name in `stat` belongs to the archive, so it is copied into a std::string before the
    // archive closes at the end of the function.
    listing.push_back({.name = stat.name, .method = stat.comp_method, .modified = stat.mtime});
  }
  return listing;
}

fs::file_time_type file_time(std::time_t seconds) {
  // File times may count from another epoch than the system clock, so the seconds are converted
  // rather than copied over.
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(seconds));
}

LatestVersions read_manifest(const fs::path& folder) {
  auto manifest = parse_latest_versions(read_file(folder / "latest.json"));
  EXPECT_TRUE(manifest.has_value()) << manifest.error().chain();
  // When the manifest does not parse, the failure is recorded above and an empty manifest is
  // returned, so the caller gets a value to go on with. The streamed error is looked at only if
  // the expectation fails.
  return manifest.value_or(LatestVersions{});
}

// A scratch folder with inputs in "in" and the release folder "out/release".
class Workspace {
 public:
  [[nodiscard]] fs::path input(const std::string& name, std::string_view contents) const {
    const fs::path file = temp_ / "in" / name;
    // The name may contain folders, such as "arm/client.exe", so the file's parent is created
    // rather than just "in".
    fs::create_directories(file.parent_path());
    write_file(file, contents);
    return file;
  }
  [[nodiscard]] fs::path zip_input(const std::string& name,
                                   const std::vector<ZipEntry>& entries) const {
    const fs::path file = temp_ / "in" / name;
    fs::create_directories(file.parent_path());
    write_zip(file, entries);
    return file;
  }
  // Only names the folder. It does not exist until a publication or the test itself creates it.
  [[nodiscard]] fs::path output() const { return temp_ / "out" / "release"; }
  [[nodiscard]] const fs::path& root() const { return temp_.path(); }

  // A request that publishes as it stands, with one client and no FFmpeg, launcher or signing key.
  // The seed of the executable is the length of the version text: "1.0.0" and "1.1.0" are both 5
  // characters long and get identical bytes, while "2.0" gets others. A test that needs a
  // different program under an equally long version has to supply its own file.
  [[nodiscard]] PublishRequest request(const std::string& version) const {
    return {.output = output(),
            .base_url = std::string(kBaseUrl),
            .client_version = version,
            .clients = {{.key = "windows-arm64",
                         .file = input(
                             "client-" + version + ".exe",
                             executable_like(200'000, static_cast<unsigned>(version.size())))}},
            .updated = "published by the tests"};
  }

 private:
  TempDir temp_;
};

void expect_published(const Result<PublishedRelease>& published) {
  // A fatal assertion leaves only the function it stands in, so after a failure here the calling
  // test carries on with its next statement.
  ASSERT_TRUE(published.has_value()) << published.error().chain();
}

TEST(PublishTest, WritesReleaseThatReadsBack) {
  const Workspace space;
  const std::string arm_client = executable_like(1'500'000, 1);
  const std::string linux_client = random_text(50'000, 2);
  // Libraries from several folders, one of them upper case, given in an order that is not
  // alphabetical: the archive and the manifest keep the order given.
  const std::vector<std::pair<std::string, std::string>> libraries{
      {"x/swresample-5.dll", executable_like(30'000, 3)},
      {"y/AVCODEC-61.dll", executable_like(90'000, 4)},
      {"avutil-59.dll", random_text(20'000, 5)},
  };
  PublishRequest request = space.request("1.4.2");
  request.clients = {{.key = "windows-arm64", .file = space.input("arm/client.exe", arm_client)},
                     {.key = "linux-x64", .file = space.input("linux/client", linux_client)}};
  request.ffmpeg_version = "7.1";
  const std::time_t first_time = 1'709'296'496;  // 2024-03-01 12:34:56 UTC
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const fs::path file = space.input(libraries[i].first, libraries[i].second);
    // The files are dated one hour apart, so a time that landed on the wrong entry would miss by
    // far more than the two seconds allowed below.
    fs::last_write_time(file, file_time(first_time + static_cast<std::time_t>(3600 * i)));
    request.ffmpeg_libraries.push_back({.key = "windows-arm64", .file = file});
  }
  // A ready archive with a folder entry, a nested entry and a stored one.
  const fs::path ready = space.zip_input(
      "ffmpeg-x64.zip", {{.name = "bin/"},
                         {.name = "bin/avcodec-61.dll", .contents = executable_like(10'000, 6)},
                         {.name = "avutil-59.dll", .contents = "stored", .method = ZIP_CM_STORE}});
  // The ready archive is for another architecture than the loose libraries, because one
  // architecture may not have both. This way one release covers both ways to a bundle, and they
  // share the one FFmpeg version.
  request.ffmpeg_zips = {{.key = "windows-x64", .file = ready}};
  request.base_url = std::string(kBaseUrl) + "/";  // the one trailing slash is dropped

  const Result<PublishedRelease> published = publish_release(request);
  expect_published(published);
  const fs::path out = space.output();

  // Exactly the release, nothing temporary left beside it; latest.json took its name last.
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{
                "client-1.4.2-linux-x64.zst", "client-1.4.2-windows-arm64.zst",
                "ffmpeg-7.1-windows-arm64.zip", "ffmpeg-7.1-windows-x64.zip", "latest.json"}));
  // Fatal, because the next line takes the last element of the list.
  ASSERT_EQ(published->files.size(), 5U);
  EXPECT_EQ(published->files.back().path, out / "latest.json");
  for (const WrittenFile& file : published->files) {
    EXPECT_EQ(file.size, fs::file_size(file.path)) << file.path;
  }
  EXPECT_EQ(published->manifest_url, std::string(kBaseUrl) + "/latest.json");

  const std::string text = read_file(out / "latest.json");
  // Comparing text rather than parsed JSON pins the indentation and the order of the first
  // members, which a parser would not show.
  EXPECT_TRUE(text.starts_with("{\n  \"client\": {\n    \"version\": \"1.4.2\",\n")) << text;
  EXPECT_TRUE(text.ends_with("}\n")) << text;
  const LatestVersions manifest = read_manifest(out);
  EXPECT_EQ(manifest.client.version, "1.4.2");
  EXPECT_EQ(manifest.updated, "published by the tests");
  EXPECT_EQ(client_download_url(manifest.client, "windows-arm64"),
            std::string(kBaseUrl) + "/client-1.4.2-windows-arm64.zst");
  EXPECT_EQ(client_download_url(manifest.client, "linux-x64"),
            std::string(kBaseUrl) + "/client-1.4.2-linux-x64.zst");
  // A platform that was not published has no address, even though its key is a known one.
  EXPECT_EQ(client_download_url(manifest.client, "windows-x64"), std::nullopt);

  for (const auto& [platform, contents] :
       {std::pair{"windows-arm64", arm_client}, std::pair{"linux-x64", linux_client}}) {
    SCOPED_TRACE(platform);
    const std::string payload = read_file(out / ("client-1.4.2-" + std::string(platform) + ".zst"));
    const auto decoded = decompress_zstd(to_bytes(payload));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().chain();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(to_string(*decoded) == contents);
  }
  // An executable that compresses well does; random bytes cost only the frame's few bytes more.
  EXPECT_LT(fs::file_size(out / "client-1.4.2-windows-arm64.zst"), arm_client.size() / 2);

  const FfmpegInfo* arm = find_ffmpeg(manifest, "ffmpeg-windows-arm64");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->version, "7.1");
  EXPECT_EQ(arm->url, std::string(kBaseUrl) + "/ffmpeg-7.1-windows-arm64.zip");
  EXPECT_EQ(arm->files,
            (std::vector<std::string>{"swresample-5.dll", "AVCODEC-61.dll", "avutil-59.dll"}));
  const std::vector<ZipListing> listing = list_zip(out / "ffmpeg-7.1-windows-arm64.zip");
  ASSERT_EQ(listing.size(), libraries.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    SCOPED_TRACE(listing[i].name);
    EXPECT_EQ(listing[i].name, arm->files[i]);
    // This holds for the random library as well, although deflate gains nothing on it: the method
    // does not depend on the contents.
    EXPECT_EQ(listing[i].method, ZIP_CM_DEFLATE);
    // ZIP times count in steps of two seconds.
    EXPECT_LE(std::abs(listing[i].modified - (first_time + static_cast<std::time_t>(3600 * i))), 2);
  }
  const TempDir unpacked;
  // Unpacking with the launcher's own function shows that it accepts the archive the publisher
  // made, and not merely that libzip does.
  ASSERT_TRUE(
      extract_zip(to_bytes(read_file(out / "ffmpeg-7.1-windows-arm64.zip")), unpacked.path())
          .has_value());
  for (const auto& [path, contents] : libraries) {
    // The folders "x" and "y" of the input paths are gone: a library is installed under the last
    // part of its path.
    EXPECT_TRUE(read_file(unpacked / fs::path(path).filename().string()) == contents) << path;
  }

  const FfmpegInfo* x64 = find_ffmpeg(manifest, "ffmpeg-windows-x64");
  ASSERT_NE(x64, nullptr);
  EXPECT_EQ(x64->url, std::string(kBaseUrl) + "/ffmpeg-7.1-windows-x64.zip");
  // The folder entry is not listed, and the nested library appears without its "bin/".
  EXPECT_EQ(x64->files, (std::vector<std::string>{"avcodec-61.dll", "avutil-59.dll"}));
  // A ready archive is published byte for byte. The libraries above were packed by the publisher
  // instead.
  EXPECT_TRUE(read_file(out / "ffmpeg-7.1-windows-x64.zip") == read_file(ready));

  // Every address comes with the digest of the file published at it.
  const auto digest_of = [&](const std::string& name) {
    return sha256_hex(to_bytes(read_file(out / name))).value_or("");
  };
  for (const std::string platform : {"windows-arm64", "linux-x64"}) {
    const std::optional<ClientDownload> client = client_download(manifest.client, platform);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->sha256, digest_of("client-1.4.2-" + platform + ".zst")) << platform;
  }
  EXPECT_EQ(arm->sha256, digest_of("ffmpeg-7.1-windows-arm64.zip"));
  EXPECT_EQ(x64->sha256, digest_of("ffmpeg-7.1-windows-x64.zip"));
}

TEST(PublishTest, SignsEveryRecordWithTheKeyKeygenMade) {
  const Workspace space;
  const fs::path keys = space.output().parent_path() / "keys";
  const Result<std::vector<fs::path>> made = write_key_pair(keys);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const fs::path secret = keys / "release-secret.key";
#ifndef _WIN32
  // Only the owner may read or write the secret key, mode 0600. Windows has no such permission
  // bits, so the check is left out there.
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(write_key_pair(keys).has_value()) << "a key pair is never overwritten";
  std::string public_key = read_file(keys / "release-public.key");
  public_key.pop_back();  // the line break

  // A client-only release signs the libraries it keeps with its own key, as a release signed
  // with a new key must: the earlier ones were published unsigned here.
  PublishRequest unsigned_first = space.request("1.0.0");
  unsigned_first.ffmpeg_version = "7.1";
  unsigned_first.ffmpeg_libraries = {
      {.key = "windows-arm64", .file = space.input("avutil-59.dll", "util")}};
  expect_published(publish_release(unsigned_first));
  // Without a signing key the manifest has no release member, so the signed publication that
  // follows finds no serial to continue from.
  EXPECT_FALSE(read_manifest(space.output()).release.has_value()) << "no key, no statement";
  PublishRequest client_only = space.request("1.0.1");
  client_only.signing_key = secret;
  // Short enough for the check eight days on to fall outside the statement's life.
  client_only.expires_in_days = 7;
  expect_published(publish_release(client_only));
  const LatestVersions kept = read_manifest(space.output());
  const FfmpegInfo* kept_bundle = find_ffmpeg(kept, "ffmpeg-windows-arm64");
  ASSERT_NE(kept_bundle, nullptr);
  EXPECT_EQ(kept_bundle->version, "7.1");
  // Passing shows that the bundle's record was signed anew, since the publication that brought the
  // bundle had no key.
  EXPECT_TRUE(check_ffmpeg_signature(*kept_bundle, "ffmpeg-windows-arm64", public_key));
  // The statement: the first of the folder, a week long, over every record.
  const auto now = std::chrono::system_clock::now();
  const Result<std::uint64_t> first_serial =
      check_release_statement(kept, public_key, now, std::nullopt);
  ASSERT_TRUE(first_serial.has_value()) << first_serial.error().message();
  // The folder already held a release, but one without a statement, so counting starts at 1 and
  // not at 2.
  EXPECT_EQ(*first_serial, 1U);
  EXPECT_FALSE(check_release_statement(kept, public_key, now + std::chrono::days(8), std::nullopt))
      << "a week-long statement is believed for a week only";

  PublishRequest request = space.request("1.1.0");
  request.ffmpeg_version = "7.2";
  // The same library may be published again because the new FFmpeg version gives the archive a new
  // name, beside the one for 7.1.
  request.ffmpeg_libraries = unsigned_first.ffmpeg_libraries;
  request.signing_key = secret;
  expect_published(publish_release(request));
  const LatestVersions manifest = read_manifest(space.output());
  EXPECT_TRUE(check_client_signature(manifest.client, "windows-arm64", public_key).has_value());
  const FfmpegInfo* bundle = find_ffmpeg(manifest, "ffmpeg-windows-arm64");
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(check_ffmpeg_signature(*bundle, "ffmpeg-windows-arm64", public_key).has_value());
  EXPECT_EQ(check_release_statement(manifest, public_key, now, std::nullopt).value_or(0), 2U)
      << "the serial follows the folder's previous one";

  // Signed again: the next serial, a new expiry, the same records and payloads.
  const std::string payload = read_file(space.output() / "client-1.1.0-windows-arm64.zst");
  ASSERT_TRUE(
      resign_release({.output = space.output(), .signing_key = secret, .expires_in_days = 60}));
  const LatestVersions resigned = read_manifest(space.output());
  // Day 59 lies within the 60 days just asked for. The serial is 3: signing 1.0.1 gave 1, signing
  // 1.1.0 gave 2, and signing again counts as one more.
  EXPECT_EQ(
      check_release_statement(resigned, public_key, now + std::chrono::days(59), 2).value_or(0),
      3U);
  // The record's signature is the same as before, as signing again replaces only the statement
  // around the records.
  EXPECT_EQ(resigned.client.windows_arm64->signature, manifest.client.windows_arm64->signature);
  EXPECT_EQ(read_file(space.output() / "client-1.1.0-windows-arm64.zst"), payload);

  // The line break is stripped as in a proper key file, so it is the text itself that has to be
  // refused.
  const fs::path broken = space.input("broken.key", "not a key\n");
  PublishRequest badly_signed = space.request("1.2.0");
  badly_signed.signing_key = broken;
  const Result<PublishedRelease> bad = publish_release(badly_signed);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("not a base64 Ed25519 secret key"), std::string::npos)
      << bad.error().message();
}

TEST(PublishTest, PublishesASignedPatchBesideTheWholeClient) {
  const Workspace space;
  const fs::path keys = space.root() / "keys";
  ASSERT_TRUE(write_key_pair(keys).has_value());
  std::string public_key = read_file(keys / "release-public.key");
  // The key file ends in a line break that is not part of the key, and the check functions take
  // the bare key.
  public_key.pop_back();
  const PublishRequest earlier = space.request("1.0.0");
  expect_published(publish_release(earlier));

  PublishRequest request = space.request("1.0.1");
  // The patch starts from the very file that was published as 1.0.0, so the digest recorded for
  // its source can be compared with that file below.
  request.patches_from = {{.key = "1.0.0", .file = earlier.clients[0].file}};
  request.signing_key = keys / "release-secret.key";
  expect_published(publish_release(request));

  const LatestVersions manifest = read_manifest(space.output());
  const PlatformVersionInfo* platform = find_platform(manifest.client, "windows-arm64");
  ASSERT_NE(platform, nullptr);
  const std::string executable = read_file(request.clients[0].file);
  // This is the digest of the executable as it is after unpacking. The patch's own `sha256` and
  // `size` further down describe the compressed file as it is downloaded.
  EXPECT_EQ(platform->client_sha256, sha256_hex(bytes_of(executable)).value());
  ASSERT_EQ(platform->patches.size(), 1U);
  const ClientPatch& patch = platform->patches[0];
  EXPECT_EQ(patch.from, "1.0.0");
  EXPECT_EQ(patch.from_sha256, sha256_hex(bytes_of(read_file(earlier.clients[0].file))).value());
  EXPECT_EQ(patch.url, std::string(kBaseUrl) + "/client-1.0.1-from-1.0.0-windows-arm64.zst");
  const std::string published =
      read_file(space.output() / "client-1.0.1-from-1.0.0-windows-arm64.zst");
  EXPECT_EQ(patch.size, published.size());
  EXPECT_EQ(patch.sha256, sha256_hex(bytes_of(published)).value());
  // The platform, the new version and the digest of the finished client are passed in as well, so
  // a patch is checked as belonging to exactly one client.
  EXPECT_TRUE(
      check_patch_signature(patch, "windows-arm64", "1.0.1", *platform->client_sha256, public_key)
          .has_value());
  // The whole client is published and signed too, so a launcher that cannot use the patch still
  // has it to download.
  EXPECT_TRUE(check_client_signature(manifest.client, "windows-arm64", public_key).has_value());
}

TEST(PublishTest, PublishesASignedLauncherBuildThatEarlierLaunchersStillAccept) {
  const Workspace space;
  const fs::path keys = space.root() / "keys";
  ASSERT_TRUE(write_key_pair(keys).has_value());
  std::string public_key = read_file(keys / "release-public.key");
  public_key.pop_back();
  // Seed 99 keeps these bytes apart from the client's, which use seed 5 for a version of five
  // characters.
  const std::string launcher_executable = executable_like(150'000, 99);
  PublishRequest request = space.request("1.0.0");
  request.launcher_version = "2.1.0";
  request.launchers = {
      {.key = "windows-arm64", .file = space.input("launcher.exe", launcher_executable)}};
  request.signing_key = keys / "release-secret.key";
  expect_published(publish_release(request));

  const LatestVersions manifest = read_manifest(space.output());
  const LauncherInfo* launcher = find_launcher(manifest, "windows-arm64");
  ASSERT_NE(launcher, nullptr);
  // Launchers are published per platform, so one for windows-arm64 must not be offered to
  // windows-x64.
  EXPECT_EQ(find_launcher(manifest, "windows-x64"), nullptr);
  EXPECT_EQ(launcher->version, "2.1.0");
  EXPECT_EQ(launcher->url, std::string(kBaseUrl) + "/launcher-2.1.0-windows-arm64.zst");
  const std::string published = read_file(space.output() / "launcher-2.1.0-windows-arm64.zst");
  // Size and digest are those of the compressed download, not of the executable inside it.
  EXPECT_EQ(launcher->size, published.size());
  EXPECT_EQ(launcher->sha256, sha256_hex(bytes_of(published)).value());
  const Result<std::vector<std::uint8_t>> unpacked = decompress_zstd(bytes_of(published));
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(to_string(*unpacked), launcher_executable);
  EXPECT_TRUE(check_launcher_signature(*launcher, "windows-arm64", public_key).has_value());

  // This launcher checks the statement over every record, the launcher build's among them; one
  // from before launcher builds does not read that member and checks the plain signature over
  // the rest, which must hold too.
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(check_release_statement(manifest, public_key, now, std::nullopt).has_value());
  // Imitates what an older launcher sees by removing the two members it does not know. The plain
  // signature was made over the other records alone, so it still has to match.
  LatestVersions as_read_before = manifest;
  as_read_before.launcher.reset();
  as_read_before.release->launcher_signature.reset();
  EXPECT_TRUE(check_release_statement(as_read_before, public_key, now, std::nullopt).has_value());
  // Here the launcher record stays and only the signature covering it goes. That must be refused
  // with its own message and not fall back on the plain signature.
  LatestVersions uncovered = manifest;
  uncovered.release->launcher_signature.reset();
  EXPECT_EQ(check_release_statement(uncovered, public_key, now, std::nullopt).error().message(),
            "the release statement does not cover its launcher records");
  std::string secret_key = read_file(keys / "release-secret.key");
  // sign_release is called directly here, so the line break that resign_release would strip has to
  // go first.
  secret_key.pop_back();
  LatestVersions moved = manifest;
  // The new record is signed with the real key, so its own signature holds for version 9.0.0. The
  // statement was made over the record for 2.1.0, however, and so only the check over all records
  // can notice the change.
  moved.launcher->windows_arm64->signature =
      sign_release(secret_key, signed_text({"launcher", "windows-arm64", "9.0.0", *launcher->sha256,
                                            std::nullopt}))
          .value();
  moved.launcher->windows_arm64->version = "9.0.0";
  EXPECT_FALSE(check_release_statement(moved, public_key, now, std::nullopt).has_value())
      << "a launcher record signed on its own but not in this release is not taken";

  // A client-only release keeps the launcher build, as it keeps the libraries.
  PublishRequest next = space.request("1.0.1");
  // No launcher fields are set, which is what makes this a client-only release.
  next.signing_key = request.signing_key;
  expect_published(publish_release(next));
  const LatestVersions kept = read_manifest(space.output());
  const LauncherInfo* kept_launcher = find_launcher(kept, "windows-arm64");
  ASSERT_NE(kept_launcher, nullptr);
  EXPECT_EQ(kept_launcher->version, "2.1.0");
  EXPECT_EQ(kept_launcher->sha256, launcher->sha256);
  // The earlier launcher record has to be covered by the new statement too; a signature over the
  // new client alone would not pass.
  EXPECT_TRUE(check_release_statement(kept, public_key, now, 1).has_value());
}

TEST(PublishTest, ClientOnlyReleaseKeepsFfmpegEntries) {
  const Workspace space;
  PublishRequest first = space.request("1.0.0");
  first.clients.push_back({.key = "linux-arm64", .file = space.input("linux", "linux client")});
  first.ffmpeg_version = "7.1";
  first.ffmpeg_libraries = {{.key = "windows-arm64", .file = space.input("avcodec-61.dll", "arm")}};
  first.ffmpeg_zips = {
      {.key = "windows-x64", .file = space.zip_input("x64.zip", {{.name = "avcodec-61.dll"}})}};
  expect_published(publish_release(first));
  const LatestVersions before = read_manifest(space.output());
  const std::string arm_archive = read_file(space.output() / "ffmpeg-7.1-windows-arm64.zip");

  PublishRequest second = space.request("1.1.0");
  // The second release is for a platform the first did not have, so a client entry carried over
  // from the first would be easy to tell apart.
  second.clients[0].key = "windows-x64";
  // With no text given, the publisher fills in the time itself; the pattern at the end of the test
  // expects it in UTC, to the second.
  second.updated.reset();
  expect_published(publish_release(second));

  const LatestVersions after = read_manifest(space.output());
  EXPECT_EQ(after.client.version, "1.1.0");
  EXPECT_EQ(client_download_url(after.client, "windows-x64"),
            std::string(kBaseUrl) + "/client-1.1.0-windows-x64.zst");
  // The platforms of the earlier release are not carried over: their payloads are of 1.0.0.
  EXPECT_EQ(find_platform(after.client, "windows-arm64"), nullptr);
  EXPECT_EQ(find_platform(after.client, "linux-arm64"), nullptr);
  // One bundle came from loose libraries and the other from a ready archive. Both have to be kept
  // with version, address and file list unchanged.
  for (const std::string_view key : {"ffmpeg-windows-arm64", "ffmpeg-windows-x64"}) {
    SCOPED_TRACE(key);
    const FfmpegInfo* kept = find_ffmpeg(after, key);
    const FfmpegInfo* earlier = find_ffmpeg(before, key);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(kept->version, earlier->version);
    EXPECT_EQ(kept->url, earlier->url);
    EXPECT_EQ(kept->files, earlier->files);
  }
  EXPECT_TRUE(read_file(space.output() / "ffmpeg-7.1-windows-arm64.zip") == arm_archive);
  // The earlier payloads stay for launchers still downloading them.
  EXPECT_TRUE(fs::exists(space.output() / "client-1.0.0-windows-arm64.zst"));
  EXPECT_TRUE(
      std::regex_match(after.updated, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
      << after.updated;
}

TEST(PublishTest, NewFfmpegBundleReplacesTheEarlierOnes) {
  const Workspace space;
  PublishRequest first = space.request("1.0.0");
  first.ffmpeg_version = "7.0";
  first.ffmpeg_libraries = {{.key = "windows-x64", .file = space.input("old/a.dll", "x64")},
                            {.key = "windows-arm64", .file = space.input("old/b.dll", "arm")}};
  expect_published(publish_release(first));

  PublishRequest second = space.request("1.1.0");
  // Entries are kept only when a release brings no FFmpeg at all. This one brings a bundle for a
  // single architecture, so the 7.0 entry for the other has to disappear instead of standing
  // beside 7.1.
  second.ffmpeg_version = "7.1";
  second.ffmpeg_libraries = {{.key = "windows-arm64", .file = space.input("new/c.dll", "arm")}};
  expect_published(publish_release(second));

  const LatestVersions after = read_manifest(space.output());
  const FfmpegInfo* arm = find_ffmpeg(after, "ffmpeg-windows-arm64");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->version, "7.1");
  EXPECT_EQ(arm->files, std::vector<std::string>{"c.dll"});
  // An FFmpeg release describes every bundle there is.
  EXPECT_EQ(find_ffmpeg(after, "ffmpeg-windows-x64"), nullptr);
}

TEST(PublishTest, PublishedPayloadsKeepTheirContents) {
  const Workspace space;
  PublishRequest release = space.request("1.0.0");
  release.ffmpeg_version = "7.1";
  release.ffmpeg_libraries = {{.key = "windows-arm64", .file = space.input("avcodec-61.dll", "a")}};
  expect_published(publish_release(release));

  // The same inputs again: nothing a launcher could notice changes.
  expect_published(publish_release(release));

  // `change` gets a copy of the request that was already published, and alters one input while the
  // versions stay as they are.
  struct Case {
    std::string name;
    std::function<void(PublishRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"another program under the same version",
       [&](PublishRequest& request) {
         // The size is the same and only the bytes differ, so a comparison by size would not be
         // enough to refuse it.
         request.clients[0].file = space.input("other.exe", executable_like(200'000, 99));
       }},
      {"other libraries under the same FFmpeg version",
       [&](PublishRequest& request) {
         request.ffmpeg_libraries[0].file = space.input("avcodec-61.dll", "changed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Payload names are made from versions and platforms, so the changed request leads to names
    // already taken in the folder. A launcher may hold the old digest for such an address, which
    // is why its contents must never change.
    PublishRequest changed = release;
    c.change(changed);
    const auto before = snapshot(space.output());
    const auto published = publish_release(changed);
    ASSERT_FALSE(published.has_value());
    EXPECT_NE(published.error().message().find("was published before with other contents"),
              std::string::npos)
        << published.error().message();
    EXPECT_EQ(snapshot(space.output()), before);
  }
}

TEST(PublishTest, CreatesMissingOutputFolders) {
  const Workspace space;
  PublishRequest request = space.request("2.0");
  // None of the three folders exists yet, so the publisher has to create the parents as well.
  request.output = space.root() / "a" / "b" / "c";
  expect_published(publish_release(request));
  // A version of two numbers goes into the file name as it was written and is not filled up to
  // three.
  EXPECT_EQ(names_in(request.output),
            (std::vector<std::string>{"client-2.0-windows-arm64.zst", "latest.json"}));
}

// Inputs a release must not be made of. Each case starts from a folder holding release 1.0.0 and
// asks for 1.1.0 with something wrong; the folder must be exactly as it was afterwards.
TEST(PublishTest, RefusalsLeaveTheFolderAsItWas) {
  using Adjust = std::function<void(const Workspace&, PublishRequest&)>;
  // One refusal. `adjust` runs after release 1.0.0 is in place and may change the request, the
  // folder or both; `message` only has to occur somewhere in the error.
  struct Case {
    std::string_view label;
    Adjust adjust;
    std::string_view message;  // part of the error
  };
  const auto with_libraries = [](std::vector<std::pair<std::string, std::string>> files) {
    // The inner lambda copies `files`, because the parameter is gone by the time the case runs.
    // The files are created only then too, as each case gets a workspace of its own.
    return [files](const Workspace& space, PublishRequest& request) {
      request.ffmpeg_version = "7.1";
      for (const auto& [name, contents] : files) {
        request.ffmpeg_libraries.push_back(
            {.key = "windows-arm64", .file = space.input(name, contents)});
      }
    };
  };
  const auto with_zip = [](std::vector<ZipEntry> entries) {
    return [entries](const Workspace& space, PublishRequest& request) {
      // The version is set along with the archive, since an archive without one would be refused
      // before anybody looked inside it.
      request.ffmpeg_version = "7.1";
      request.ffmpeg_zips = {
          {.key = "windows-arm64", .file = space.zip_input("ready.zip", entries)}};
    };
  };
  const auto with_base_url = [](std::string url) {
    // Replaces the valid base URL of the prepared request, so the address is the only thing wrong.
    return [url](const Workspace&, PublishRequest& request) { request.base_url = url; };
  };
  std::vector<Case> cases{
      {"plain http", with_base_url("http://cdn.example.test"), "https://"},
      {"a query", with_base_url("https://cdn.example.test/r?v=1"), "query"},
      {"a fragment", with_base_url("https://cdn.example.test/r#top"), "fragment"},
      {"no host", with_base_url("https:///releases"), "no host"},
      {"only a port", with_base_url("https://:8443/releases"), "no host"},
      {"a bad port", with_base_url("https://cdn.example.test:99999"), "port"},
      {"a space", with_base_url("https://cdn.example.test/my releases"), "space"},
      {"two trailing slashes", with_base_url("https://cdn.example.test//"), "slash"},
      {"unknown platform",
       [](const Workspace&, PublishRequest& request) { request.clients[0].key = "windows-x86"; },
       "unknown client platform \"windows-x86\""},
      {"platform twice",
       [](const Workspace&, PublishRequest& request) {
         // Passing an element of the vector to its own push_back is allowed: the copy is made even
         // if the storage has to grow.
         request.clients.push_back(request.clients[0]);
       },
       "windows-arm64 client is given twice"},
      {"a launcher without its version",
       [](const Workspace& space, PublishRequest& request) {
         request.launchers = {{.key = "windows-arm64", .file = space.input("l.exe", "launcher")}};
       },
       "launcher builds are given without --launcher-version"},
      {"a launcher version without a launcher",
       [](const Workspace&, PublishRequest& request) { request.launcher_version = "2.0.0"; },
       "a launcher version is given but no --launcher"},
      {"a launcher of an unknown platform",
       [](const Workspace& space, PublishRequest& request) {
         request.launcher_version = "2.0.0";
         request.launchers = {{.key = "windows-x86", .file = space.input("l.exe", "launcher")}};
       },
       "unknown launcher platform \"windows-x86\""},
      {"a launcher version with a suffix",
       [](const Workspace& space, PublishRequest& request) {
         request.launcher_version = "2.0.0-rc1";
         request.launchers = {{.key = "windows-arm64", .file = space.input("l.exe", "launcher")}};
       },
       "launcher version \"2.0.0-rc1\""},
      {"client version with a suffix",
       [](const Workspace&, PublishRequest& request) { request.client_version = "1.1.0-beta"; },
       "client version \"1.1.0-beta\""},
      {"empty client version",
       [](const Workspace&, PublishRequest& request) { request.client_version = ""; },
       "client version"},
      {"FFmpeg version with a prefix",
       [&](const Workspace& space, PublishRequest& request) {
         with_libraries({{"avcodec-61.dll", "a"}})(space, request);
         // Has to come after the helper, which sets the version to 7.1 itself.
         request.ffmpeg_version = "v7.1";
       },
       "FFmpeg version \"v7.1\""},
      {"a patch from a later version",
       [](const Workspace& space, PublishRequest& request) {
         // The request asks for 1.1.0, so 1.2.0 is a valid version but on the wrong side of it.
         request.patches_from = {{.key = "1.2.0", .file = space.input("old.exe", "old")}};
       },
       "must start from an earlier version, not 1.2.0"},
      {"a patch for two platforms",
       [](const Workspace& space, PublishRequest& request) {
         // The second client makes the count two, which is refused at the first patch whatever its
         // version is. The platforms differ, so the check for duplicates does not get in first.
         request.clients.push_back({.key = "windows-x64", .file = request.clients[0].file});
         request.patches_from = {{.key = "1.0.0", .file = space.input("old.exe", "old")}};
       },
       "--patch-from needs exactly one --client"},
      {"two patches from one version",
       [](const Workspace& space, PublishRequest& request) {
         const fs::path old = space.input("old.exe", "old");
         request.patches_from = {{.key = "1.0.0", .file = old}, {.key = "1.0.0", .file = old}};
       },
       "two patches from 1.0.0"},
      {"a missing earlier client",
       [](const Workspace& space, PublishRequest& request) {
         // Version 1.0.0 is a proper starting point, so the request itself passes and the failure
         // comes from the missing file.
         request.patches_from = {{.key = "1.0.0", .file = space.root() / "in" / "gone.exe"}};
       },
       "does not exist"},
      {"missing client",
       [](const Workspace& space, PublishRequest& request) {
         request.clients[0].file = space.root() / "in" / "nothing.exe";
       },
       "does not exist"},
      {"client is a folder",
       [](const Workspace& space, PublishRequest& request) {
         request.clients[0].file = space.root() / "in";
       },
       "is not a regular file"},
      {"empty client",
       [](const Workspace& space, PublishRequest& request) {
         request.clients[0].file = space.input("empty.exe", "");
       },
       "is empty"},
      {"libraries without a version",
       [&](const Workspace& space, PublishRequest& request) {
         with_libraries({{"avcodec-61.dll", "a"}})(space, request);
         // Undoes the half of the helper's work that is not wanted here, leaving libraries without
         // a version.
         request.ffmpeg_version.reset();
       },
       "without --ffmpeg-version"},
      {"a version without libraries",
       [](const Workspace&, PublishRequest& request) { request.ffmpeg_version = "7.1"; },
       "no --ffmpeg-library or --ffmpeg-zip"},
      {"unknown architecture",
       [&](const Workspace& space, PublishRequest& request) {
         with_libraries({{"avcodec-61.dll", "a"}})(space, request);
         // The helper only adds libraries for a known architecture, so the key is spoiled
         // afterwards.
         request.ffmpeg_libraries[0].key = "windows-arm32";
       },
       "unknown FFmpeg architecture \"windows-arm32\""},
      {"empty library", with_libraries({{"avcodec-61.dll", "a"}, {"avutil-59.dll", ""}}),
       "is empty"},
      {"missing library",
       [&](const Workspace& space, PublishRequest& request) {
         with_libraries({{"avcodec-61.dll", "a"}})(space, request);
         // The first library is fine, which shows that the later ones are read as well.
         request.ffmpeg_libraries.push_back(
             {.key = "windows-arm64", .file = space.root() / "in" / "avutil-59.dll"});
       },
       "does not exist"},
      {"the same library twice",
       [&](const Workspace& space, PublishRequest& request) {
         with_libraries({{"avcodec-61.dll", "a"}})(space, request);
         // check_request allows one architecture to repeat, so this has to be caught by comparing
         // the names the libraries would be installed under.
         request.ffmpeg_libraries.push_back(request.ffmpeg_libraries[0]);
       },
       "would both be installed as one file"},
      {"libraries whose names differ in case only",
       with_libraries({{"a/avcodec-61.dll", "a"}, {"b/AVCODEC-61.DLL", "b"}}),
       "would both be installed as one file"},
      {"libraries and an archive for one architecture",
       [&](const Workspace& space, PublishRequest& request) {
         with_zip({{.name = "avcodec-61.dll", .contents = "a"}})(space, request);
         // Both helpers use the same architecture and set the same version, so the overlap between
         // archive and library is the only fault.
         with_libraries({{"avutil-59.dll", "b"}})(space, request);
       },
       "both as libraries and as an archive"},
      {"two archives for one architecture",
       [&](const Workspace& space, PublishRequest& request) {
         with_zip({{.name = "avcodec-61.dll", .contents = "a"}})(space, request);
         request.ffmpeg_zips.push_back(request.ffmpeg_zips[0]);
       },
       "two FFmpeg archives"},
      {"an archive that is not one",
       [](const Workspace& space, PublishRequest& request) {
         request.ffmpeg_version = "7.1";
         // The text begins with the two letters that start a ZIP signature, so a look at those
         // alone would let it through.
         request.ffmpeg_zips = {{.key = "windows-x64", .file = space.input("x.zip", "PK no")}};
       },
       "windows-x64 FFmpeg archive: not a ZIP archive"},
      {"an archive with one name twice",
       with_zip({{.name = "bin/avcodec-61.dll", .contents = "1"},
                 {.name = "avcodec-61.dll", .contents = "2"}}),
       "both unpack to avcodec-61.dll"},
      {"an archive with names that differ in case only",
       with_zip({{.name = "A.dll", .contents = "1"}, {.name = "a.dll", .contents = "2"}}),
       "both unpack to a.dll"},
      {"an archive entry named ..", with_zip({{.name = "..", .contents = "x"}}),
       "\"..\" has no file name"},
      {"an archive entry ending in ..", with_zip({{.name = "lib/..", .contents = "x"}}),
       "\"lib/..\" has no file name"},
      {"an archive entry without a name", with_zip({{.name = "", .contents = "x"}}),
       "\"\" has no file name"},
      {"an archive entry named like a device",
       with_zip({{.name = "lib/COM1.dll", .contents = "x"}}), "Failed to create COM1.dll"},
      // Windows ignores the spaces before the extension, and the letter case.
      {"an archive entry named like a device, in another form",
       with_zip({{.name = "lib/aux .txt", .contents = "x"}}), "Failed to create aux .txt"},
      {"an archive entry named like a drive", with_zip({{.name = "lib/a:", .contents = "x"}}),
       "character"},
      {"a library named like the launcher's own file", with_libraries({{"Client.exe", "a"}}),
       "launcher would refuse it: Failed to create Client.exe"},
      {"an archive entry named like the launcher's own file",
       with_zip({{.name = "bin/ffmpeg_version.txt", .contents = "x"}}),
       "Failed to create ffmpeg_version.txt"},
      {"an archive entry compressed otherwise",
       with_zip({{.name = "a.dll", .contents = "x", .method = ZIP_CM_BZIP2}}),
       "neither stored nor deflated"},
      {"an archive of folders only", with_zip({{.name = "bin/"}}), "holds no files"},
      {"an updated text that is not UTF-8",
       [](const Workspace&, PublishRequest& request) { request.updated = "caf\xE9"; }, "UTF-8"},
      {"a manifest in the folder that the launcher would not read",
       [](const Workspace& space, PublishRequest&) {
         // Valid JSON with a client version but no `updated`. It replaces the manifest release
         // 1.0.0 wrote, and the publisher must stop there rather than overwrite what it cannot
         // read.
         write_file(space.output() / "latest.json", R"({"client": {"version": "1.0.0"}})");
       },
       "latest.json is not a release manifest (missing field `updated`"},
      {"a folder where a payload goes",
       [](const Workspace& space, PublishRequest&) {
         // A folder with something in it cannot be replaced by a file. Anything written before
         // this is discovered has to be taken back, as the folder is compared with its earlier
         // state afterwards.
         fs::create_directories(space.output() / "client-1.1.0-windows-arm64.zst" / "x");
       },
       "cannot put"},
  };

  // Library names as this host's file system takes them: a library is read from the path it is
  // given and installed under that path's last part.
#ifdef _WIN32
  // On Windows a device name is a device in every folder, a colon names a stream of another file,
  // '?' and its like cannot be in a name, and a trailing dot or space is dropped when the file is
  // opened. No such path can give the library the manifest would list; each is refused by its
  // name, whether or not the system could read something there. The paths are joined as text:
  // appended as a path, "a:b.dll" would be taken for a drive.
  const auto library_at = [](std::wstring name, std::string existing = {}) {
    return [name, existing](const Workspace& space, PublishRequest& request) {
      // `existing` is the file Windows would open in place of the odd name. With it in place, the
      // refusal cannot come from a missing file and has to come from the name.
      if (!existing.empty()) {
        static_cast<void>(space.input(existing, "a"));
      }
      request.ffmpeg_version = "7.1";
      request.ffmpeg_libraries.push_back(
          {.key = "windows-arm64",
           .file = fs::path((space.root() / "in").native() + L"\\" + name)});
    };
  };
  const Case host_cases[] = {
      {"a library named like a device", library_at(L"NUL.dll"), "NUL.dll"},
      {"a library named like a device, in lower case", library_at(L"con.txt"), "con.txt"},
      {"a library named like a port", library_at(L"COM1.dll"), "COM1.dll"},
      {"a library name with a colon, which names a stream of another file",
       library_at(L"avcodec-61.dll:b.dll", "avcodec-61.dll"), "character"},
      {"a library name with a question mark", library_at(L"a?.dll"), "character"},
      {"a library name with an asterisk", library_at(L"a*.dll"), "character"},
      {"a library name with a vertical bar", library_at(L"a|b.dll"), "character"},
      {"a library name ending in a dot, which Windows drops",
       library_at(L"avcodec-61.dll.", "avcodec-61.dll"), "ends in a dot"},
      {"a library name ending in a space, which Windows drops",
       library_at(L"avcodec-61.dll ", "avcodec-61.dll"), "ends in a dot or a space"},
  };
#else
  // Other systems can really have files with these names, so the libraries are written and
  // readable. They are refused only because a launcher on Windows could not install them.
  const Case host_cases[] = {
      {"a library named like a device", with_libraries({{"NUL.dll", "a"}}),
       "launcher would refuse it: Failed to create NUL.dll"},
      {"a library name with a colon", with_libraries({{"a:b.dll", "a"}}), "character"},
      {"a library name with a question mark", with_libraries({{"a?.dll", "a"}}), "character"},
      {"a library name with a backslash", with_libraries({{"a\\b.dll", "a"}}), "character"},
      {"a library name ending in a dot", with_libraries({{"avcodec.dll.", "a"}}), "ends in a dot"},
  };
#endif
  cases.insert(cases.end(), std::begin(host_cases), std::end(host_cases));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh workspace for every case, so that nothing one case leaves behind can make the next
    // one pass or fail.
    const Workspace space;
    expect_published(publish_release(space.request("1.0.0")));
    PublishRequest request = space.request("1.1.0");
    c.adjust(space, request);
    // Taken after `adjust`, because some cases put something into the output folder themselves and
    // that has to survive the refusal as well.
    const auto before = snapshot(space.output());

    const Result<PublishedRelease> published = publish_release(request);
    ASSERT_FALSE(published.has_value());
    const std::string& message = published.error().message();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // Messages are meant for one line, even where they quote what the user typed or a cause from
    // further down.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(snapshot(space.output()), before);
  }
}

TEST(PublishTest, RefusedRunLeavesNoNewFolders) {
  const Workspace space;
  PublishRequest request = space.request("1.0.0");
  request.output = space.root() / "new" / "release";
  request.ffmpeg_version = "7.1";
  // Both entries would unpack to a.dll, so the archive is refused although the request around it
  // is in order.
  request.ffmpeg_zips = {
      {.key = "windows-arm64",
       .file = space.zip_input(
           "dup.zip", {{.name = "a.dll", .contents = "1"}, {.name = "x/a.dll", .contents = "2"}})}};
  ASSERT_FALSE(publish_release(request).has_value());
  // Looks at the parent, not just the release folder: whichever of the two was created on the way
  // has to be removed again.
  EXPECT_FALSE(fs::exists(space.root() / "new"));
}

TEST(PublishTest, RefusesOutputThatIsNoFolder) {
  const Workspace space;
  const fs::path file = space.input("plain-file", "not a folder");
  // First the output itself is a file, then a folder above it is. The second cannot be created
  // either, and in both cases the message has to name the path that was asked for.
  for (const fs::path& output : {file, file / "release"}) {
    SCOPED_TRACE(output);
    PublishRequest request = space.request("1.0.0");
    request.output = output;
    const Result<PublishedRelease> published = publish_release(request);
    ASSERT_FALSE(published.has_value());
    EXPECT_NE(published.error().message().find(output.string()), std::string::npos)
        << published.error().message();
  }
  EXPECT_EQ(read_file(file), "not a folder");
}

TEST(PublishTest, RefusesFolderThatCannotBeWritten) {
  const Workspace space;
  PublishRequest request = space.request("1.0.0");
  fs::create_directories(request.output);
  // Without the write permission the folder can still be listed and entered, but no file can be
  // created in it.
  fs::permissions(request.output, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path probe = request.output / "probe";
  // Permissions do not stop every user; root, for one, may write anyway. The probe finds this out
  // by trying, and the test is skipped if the file appears.
  write_file(probe, "x");
  if (fs::exists(probe)) {
    fs::permissions(request.output, fs::perms::owner_all);
    GTEST_SKIP() << "this user may write into read-only folders";
  }
  const Result<PublishedRelease> published = publish_release(request);
  // Restored before any assertion can leave the test, as the scratch folder could otherwise not be
  // cleaned up.
  fs::permissions(request.output, fs::perms::owner_all);
  ASSERT_FALSE(published.has_value());
  EXPECT_NE(published.error().message().find("cannot write into the output folder"),
            std::string::npos)
      << published.error().message();
  // No temporary file may be left, and the probe was never created if the test got this far.
  EXPECT_TRUE(fs::is_empty(request.output));
}

TEST(IsPlainVersionTest, AcceptsOnlyWhatTheLauncherReadsAsWritten) {
  // The values sit at the edges: one to three numbers, zeros, leading zeros, and 4294967295 as the
  // largest number that fits 32 bits.
  for (const std::string_view version : {"1", "1.2", "1.2.3", "0.0.0", "007.1", "4294967295.0.0"}) {
    EXPECT_TRUE(is_plain_version(version)) << version;
  }
  // 4294967296 is one too large for 32 bits. The others break the form: a sign, a space, an empty
  // piece, a fourth number, a suffix, another separator, or digits that are not ASCII.
  for (const std::string_view version :
       {"", "v1.2", "1.2.3-beta", "1..2", "1.2.3.4", "+1.2", "-1", "1.2.", ".1", "4294967296",
        "1. 2", " 1", "1.2.3 ", "1,2", "١.٢"}) {
    EXPECT_FALSE(is_plain_version(version)) << version;
  }
}

// The views point into `arguments`, so the vector has to stay alive as long as they are used; a
// temporary passed here would leave them dangling.
std::vector<std::string_view> views(const std::vector<std::string>& arguments) {
  return {arguments.begin(), arguments.end()};
}

TEST(ParsePublishArgumentsTest, ReadsEveryOption) {
  // Options are given both as two arguments and joined by "=". One client's path contains an "="
  // of its own, so a value must be split at its first "=" only.
  const std::vector<std::string> arguments{
      "--output",
      "out dir",
      "--base-url=https://cdn.example.test",
      "--client-version",
      "1.2.3",
      "--client",
      "windows-arm64=C:/build/client=1.exe",
      "--client=linux-x64=client",
      "--ffmpeg-version",
      "7.1",
      "--ffmpeg-library",
      "windows-arm64=avcodec-61.dll",
      "--ffmpeg-library",
      "windows-arm64=avutil-59.dll",
      "--ffmpeg-zip",
      "windows-x64=x64.zip",
      "--updated",
      "",
      "--signing-key=keys/release-secret.key",
      "--patch-from",
      "1.2.2=old/client.exe",
      "--patch-from=1.1.0=older/client.exe",
      "--launcher-version",
      "2.0.0",
      "--launcher",
      "windows-arm64=build/wickerloom-launcher.exe",
  };
  const auto command = parse_publish_arguments(views(arguments));
  ASSERT_TRUE(command.has_value()) << command.error().message();
  EXPECT_FALSE(command->show_usage);
  const PublishRequest& request = command->request;
  EXPECT_EQ(request.output, fs::path("out dir"));
  EXPECT_EQ(request.base_url, "https://cdn.example.test");
  EXPECT_EQ(request.client_version, "1.2.3");
  ASSERT_EQ(request.clients.size(), 2U);
  EXPECT_EQ(request.clients[0].key, "windows-arm64");
  // "windows-arm64=C:/build/client=1.exe" is cut behind the platform, and the second "=" stays in
  // the path.
  EXPECT_EQ(request.clients[0].file, fs::path("C:/build/client=1.exe"));
  EXPECT_EQ(request.clients[1].key, "linux-x64");
  EXPECT_EQ(request.ffmpeg_version, "7.1");
  ASSERT_EQ(request.ffmpeg_libraries.size(), 2U);
  // Repeated options keep the order of the command line, which later decides the order of the
  // files in the archive and the manifest.
  EXPECT_EQ(request.ffmpeg_libraries[1].file, fs::path("avutil-59.dll"));
  ASSERT_EQ(request.ffmpeg_zips.size(), 1U);
  EXPECT_EQ(request.ffmpeg_zips[0].key, "windows-x64");
  EXPECT_EQ(request.updated, "");
  EXPECT_EQ(request.signing_key, fs::path("keys/release-secret.key"));
  ASSERT_EQ(request.patches_from.size(), 2U);
  EXPECT_EQ(request.patches_from[0].key, "1.2.2");
  EXPECT_EQ(request.patches_from[1].file, fs::path("older/client.exe"));
  EXPECT_EQ(request.launcher_version, "2.0.0");
  ASSERT_EQ(request.launchers.size(), 1U);
  EXPECT_EQ(request.launchers[0].key, "windows-arm64");
  EXPECT_EQ(request.launchers[0].file, fs::path("build/wickerloom-launcher.exe"));

  // Values are judged by publish_release, not here: an unknown platform still parses.
  const std::vector<std::string> minimal{"--output",         "o", "--base-url", "x",
                                         "--client-version", "v", "--client",   "any=thing"};
  const auto parsed = parse_publish_arguments(views(minimal));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // An option that was not given leaves its field unset, which is how publishing tells that no
  // FFmpeg version was meant.
  EXPECT_FALSE(parsed->request.ffmpeg_version.has_value());
  EXPECT_FALSE(parsed->request.updated.has_value());
}

TEST(ParsePublishArgumentsTest, HelpWinsOverEverythingAfterIt) {
  // In the last command line the help option comes before an unknown one and before several
  // required options are missed. Parsing has to stop at it, so neither is reported.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--output", "o", "--help", "--bogus"}}) {
    const auto command = parse_publish_arguments(views(arguments));
    ASSERT_TRUE(command.has_value()) << command.error().message();
    EXPECT_TRUE(command->show_usage);
  }
}

TEST(ParsePublishArgumentsTest, RefusesMalformedCommandLines) {
  // A complete command line. What a case adds to it is therefore the only thing that can be wrong.
  const std::vector<std::string> required{"--output",         "o", "--base-url", "https://h",
                                          "--client-version", "1", "--client",   "linux-x64=c"};
  const auto with = [&](std::vector<std::string> extra) {
    // Copied for each case, so additions do not pile up.
    std::vector<std::string> arguments = required;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string_view message;
  };
  // Rows without `with` need a command line that lacks something, or belong to keygen and resign,
  // which take options of their own. The 3660 in the last message is kMaxExpiryDays, and 0 lies
  // just below the allowed range.
  const std::vector<Case> cases{
      {{}, "missing --output, --base-url, --client-version, --client"},
      {{"--output", "o", "--base-url", "https://h", "--client-version", "1"}, "missing --client"},
      {with({"--outptu", "x"}), "unknown option --outptu"},
      {with({"-o", "x"}), "unknown option -o"},
      {with({"stray"}), "unexpected argument \"stray\""},
      {with({"--updated"}), "--updated needs a value"},
      {with({"--output", "again"}), "--output is given twice"},
      {with({"--client-version", "2"}), "--client-version is given twice"},
      {with({"--ffmpeg-version", "7", "--ffmpeg-version", "8"}), "--ffmpeg-version is given twice"},
      {{"--output", "", "--base-url", "https://h", "--client-version", "1", "--client", "a=b"},
       "--output needs a folder"},
      {with({"--client", "windows-x64"}), "--client takes PLATFORM=EXECUTABLE"},
      {with({"--client", "=client.exe"}), "--client takes PLATFORM=EXECUTABLE"},
      {with({"--client", "windows-x64="}), "--client takes PLATFORM=EXECUTABLE"},
      {with({"--ffmpeg-library", "avcodec.dll"}), "--ffmpeg-library takes ARCH=FILE"},
      {with({"--ffmpeg-zip=windows-x64"}), "--ffmpeg-zip takes ARCH=ZIP"},
      {with({"--signing-key", "a", "--signing-key", "b"}), "--signing-key is given twice"},
      {with({"--launcher", "wickerloom-launcher.exe"}), "--launcher takes PLATFORM=EXECUTABLE"},
      {with({"--launcher-version", "2", "--launcher-version", "3"}),
       "--launcher-version is given twice"},
      {{"keygen"}, "keygen needs --output DIR"},
      {{"keygen", "--output", "a", "--output", "b"}, "keygen takes one --output DIR"},
      {{"keygen", "--output", "a", "--client", "x=y"}, "keygen takes --output DIR only"},
      {{"keygen", "--output"}, "keygen takes one --output DIR"},
      {{"resign", "--output", "o"}, "resign needs --output DIR and --signing-key FILE"},
      {{"resign", "--output", "o", "--signing-key"}, "--signing-key needs a value"},
      {{"resign", "--output=o", "--output=p", "--signing-key=k"}, "--output is given twice"},
      {{"resign", "--output", "o", "--signing-key", "k", "--client", "x=y"},
       "resign takes --output, --signing-key and --expires-in only"},
      {{"resign", "--output", "o", "--signing-key", "k", "--expires-in=0"},
       "--expires-in takes a number of days from 1 to 3660"},
  };
  for (const Case& c : cases) {
    const auto command = parse_publish_arguments(views(c.arguments));
    ASSERT_FALSE(command.has_value()) << c.message;
    // Only a part of the message is compared, so the wording around it may change without breaking
    // the test.
    EXPECT_NE(command.error().message().find(c.message), std::string::npos)
        << command.error().message();
  }
}

}  // namespace
}  // namespace wickerloom::publish
