#include "publish.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <zip.h>
#include <zstd.h>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "install/unpack.hpp"
#include "install/zip_archive.hpp"
#include "platform/platform.hpp"
#include "release/manifest.hpp"

namespace wickerloom::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// In the manifest's own order, which is also the order latest.json lists them in.
constexpr std::array<std::string_view, 6> kClientPlatforms{
    "windows-x64", "windows-arm64", "macos-arm64", "macos-x64", "linux-x64", "linux-arm64"};
constexpr std::array<std::string_view, 2> kFfmpegArchs{"windows-x64", "windows-arm64"};
constexpr std::string_view kManifestName = "latest.json";

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& choices) {
  std::string text;
  for (const std::string_view choice : choices) {
    text += (text.empty() ? "" : ", ") + std::string(choice);
  }
  return text;
}

// A value the user typed, made safe for a one-line message: control characters would break the
// line (or the terminal), so they show as escapes.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 5> escape{};
      std::snprintf(escape.data(), escape.size(), "\\x%02X", byte);
      out += escape.data();
    } else {
      out += c;
    }
  }
  return out;
}

// The failure as the cause of a message that names the context and then spells the cause out.
std::unexpected<Error> fail_within(const std::string& context, Error cause) {
  std::string message = context + cause.message();
  return fail(std::move(message), std::move(cause));
}

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string shown_path(const fs::path& path) {
  return shown(utf8_of(path));
}

fs::path path_from_utf8(std::string_view text) {
  return std::u8string(text.begin(), text.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A short random name part: two runs in one folder, or a run and the remains of a killed one,
// never pick the same temporary names.
std::string random_token() {
  std::random_device entropy;
  const std::uint64_t value = (std::uint64_t{entropy()} << 32) | entropy();
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(value));
  return text.data();
}

// ---- the request

// The launcher fetches only over HTTPS; the address is written into the manifest as it stands,
// so anything a download could trip over (a query that the file name would be glued to, a
// fragment, a space) is refused here rather than in the launcher.
Result<std::string> base_url_of(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) {
    return fail("the base URL must start with https:// (the launcher downloads over HTTPS only): " +
                shown(url));
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      return fail(
          "the base URL holds a space, a control or a non-ASCII character (percent-encode "
          "it): " +
          shown(url));
    }
  }
  if (url.find('?') != std::string_view::npos) {
    return fail("the base URL must not hold a query: " + shown(url));
  }
  if (url.find('#') != std::string_view::npos) {
    return fail("the base URL must not hold a fragment: " + shown(url));
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    // A manifest is public: a user name or password in it would be published with it.
    return fail("the base URL must not hold a user name or password: " + shown(url));
  }
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail("the base URL has an unclosed [ in its host: " + shown(url));
    }
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return fail("the base URL has text after its host: " + shown(url));
    }
    has_port = !after.empty();
    port = after.substr(has_port ? 1 : 0);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) {
    return fail("the base URL names no host: " + shown(url));
  }
  if (has_port) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
      return fail("the base URL has an invalid port: " + shown(url));
    }
  }
  // Payload addresses are the base, a slash and the file name.
  std::string base(url);
  if (base.ends_with('/')) {
    base.pop_back();
  }
  if (base.ends_with('/')) {
    return fail("the base URL ends in more than one slash: " + shown(url));
  }
  return base;
}

Result<void> check_version(std::string_view version, std::string_view what) {
  if (!is_plain_version(version)) {
    return fail("the " + std::string(what) + " \"" + shown(version) +
                "\" is not one to three numbers joined by dots, such as 1.4.2 (the launcher would "
                "read it as another version)");
  }
  return {};
}

// The judgements that need no file: a request that passes them names every input exactly once.
Result<void> check_request(const PublishRequest& request) {
  if (request.output.empty()) {
    return fail("no output folder given");
  }
  if (auto checked = check_version(request.client_version, "client version"); !checked) {
    return checked;
  }
  if (request.clients.empty()) {
    return fail("no client executable given");
  }
  std::set<std::string_view> platforms;
  for (const KeyedFile& client : request.clients) {
    if (!is_one_of(client.key, kClientPlatforms)) {
      return fail("unknown client platform \"" + shown(client.key) + "\" (one of " +
                  listed(kClientPlatforms) + ")");
    }
    if (!platforms.insert(client.key).second) {
      return fail("the " + client.key + " client is given twice");
    }
  }

  const bool has_ffmpeg_files = !request.ffmpeg_libraries.empty() || !request.ffmpeg_zips.empty();
  if (request.ffmpeg_version && !has_ffmpeg_files) {
    return fail("an FFmpeg version is given but no --ffmpeg-library or --ffmpeg-zip");
  }
  if (has_ffmpeg_files && !request.ffmpeg_version) {
    return fail("FFmpeg libraries are given without --ffmpeg-version");
  }
  if (request.ffmpeg_version) {
    if (auto checked = check_version(*request.ffmpeg_version, "FFmpeg version"); !checked) {
      return checked;
    }
  }
  std::set<std::string_view> zipped;
  for (const KeyedFile& zip : request.ffmpeg_zips) {
    if (!is_one_of(zip.key, kFfmpegArchs)) {
      return fail("unknown FFmpeg architecture \"" + shown(zip.key) + "\" (one of " +
                  listed(kFfmpegArchs) + ")");
    }
    if (!zipped.insert(zip.key).second) {
      return fail("two FFmpeg archives are given for " + zip.key);
    }
  }
  for (const KeyedFile& library : request.ffmpeg_libraries) {
    if (!is_one_of(library.key, kFfmpegArchs)) {
      return fail("unknown FFmpeg architecture \"" + shown(library.key) + "\" (one of " +
                  listed(kFfmpegArchs) + ")");
    }
    if (zipped.contains(library.key)) {
      return fail("the " + library.key +
                  " FFmpeg bundle is given both as libraries and as an archive; give one of them");
    }
  }
  if (request.updated && !is_valid_utf8(*request.updated)) {
    return fail("the --updated text is not UTF-8");
  }
  return {};
}

// ---- inputs

// A whole input file. An empty one is refused: no executable, library or archive is empty, and
// a file cut short by a failed copy often is.
Result<std::string> read_input(const fs::path& file, std::string_view what) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) {
    return fail(std::string(what) + " " + shown_path(file) + " does not exist");
  }
  if (error) {
    return fail("cannot look at " + std::string(what) + " " + shown_path(file) + ": " +
                os_error_text(error));
  }
  if (status.type() != fs::file_type::regular) {
    return fail(std::string(what) + " " + shown_path(file) + " is not a regular file");
  }
  std::optional<std::string> contents = read_whole_file(file);
  if (!contents) {
    return fail("cannot read " + std::string(what) + " " + shown_path(file));
  }
  if (contents->empty()) {
    return fail(std::string(what) + " " + shown_path(file) + " is empty");
  }
  return *std::move(contents);
}

// ---- names of files the launcher installs

// The install folder is on Windows whatever host publishes, so names are judged as Windows
// would take them. The launcher itself refuses colons and device names (and its extraction
// run below confirms that); the rest Windows would refuse or silently change when the file is
// created, which would leave the library under another name than the manifest lists.
std::optional<std::string> windows_name_fault(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return "has no file name";
  }
  if (!is_valid_utf8(name)) {
    return "is not UTF-8";
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return "holds a character Windows does not allow in file names";
    }
  }
  if (name.ends_with('.') || name.ends_with(' ')) {
    return "ends in a dot or a space, which Windows drops";
  }
  return std::nullopt;
}

// Windows compares file names without regard to case, so A.dll and a.dll are one file there.
std::string folded(std::string_view name) {
  std::string key(name);
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return key;
}

// ---- the client payload

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

// Compressed once, downloaded by every user: level 19, the strongest before zstd's "ultra"
// levels, whose windows approach what the launcher will decode. At about 1.5 MB/s per core it
// costs a minute or so for a client of a hundred megabytes. Beyond 256 MiB that grows to many
// minutes, and level 16 (on a 105 MiB library: half the time of 19 for 8% more bytes) keeps a
// release run reasonable.
constexpr int kLevel = 19;
constexpr int kLevelForLargeInputs = 16;
constexpr std::size_t kLargeInput = std::size_t{256} << 20;
// Level 19's own window. Set explicitly so that no other zstd version can pick a larger one:
// the launcher refuses windows above 2^27. Long-distance matching, which zstd only turns on by
// itself for windows of 2^27 and more, stays off with it.
constexpr int kWindowLog = 23;
// Each busy worker holds about 100 MiB of match tables at these levels.
constexpr unsigned kMaxWorkers = 8;

int worker_count() {
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  if (ZSTD_isError(bounds.error) != 0U || bounds.upperBound <= 0) {
    return 0;  // a zstd built without threads compresses on this thread
  }
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<int>(std::min({cores, kMaxWorkers, static_cast<unsigned>(bounds.upperBound)}));
}

Result<Bytes> compress_zstd(std::span<const std::uint8_t> input) {
  const CCtxPtr context(ZSTD_createCCtx());
  if (!context) {
    return fail("cannot create a zstd compressor");
  }
  const int level = input.size() > kLargeInput ? kLevelForLargeInputs : kLevel;
  const std::array<std::pair<ZSTD_cParameter, int>, 5> parameters{{
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_windowLog, kWindowLog},
      // The launcher checks it when decoding: a payload damaged anywhere on its way fails there
      // instead of being installed.
      {ZSTD_c_checksumFlag, 1},
      // With the size in the header the launcher sizes its output once and decodes into it
      // directly.
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_nbWorkers, worker_count()},
  }};
  for (const auto& [parameter, value] : parameters) {
    if (const std::size_t set = ZSTD_CCtx_setParameter(context.get(), parameter, value);
        ZSTD_isError(set) != 0U) {
      return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
    }
  }
  if (const std::size_t set = ZSTD_CCtx_setPledgedSrcSize(context.get(), input.size());
      ZSTD_isError(set) != 0U) {
    return fail(std::string("cannot set up the zstd compressor: ") + ZSTD_getErrorName(set));
  }

  Bytes output(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{.src = input.data(), .size = input.size(), .pos = 0};
  ZSTD_outBuffer out{.dst = output.data(), .size = output.size(), .pos = 0};
  while (true) {
    const std::size_t left = ZSTD_compressStream2(context.get(), &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left) != 0U) {
      return fail(std::string("zstd compression failed: ") + ZSTD_getErrorName(left));
    }
    if (left == 0) {
      break;
    }
    // The output holds the worst case whole, so zstd can only be waiting for its workers.
  }
  output.resize(out.pos);
  return output;
}

// The payload for one client, proven by the launcher's own decoder to give back the executable.
Result<Bytes> client_payload(std::string_view platform, const std::string& executable) {
  auto payload = compress_zstd(bytes_of(executable));
  if (!payload) {
    return fail_within("cannot compress the " + std::string(platform) + " client: ",
                       std::move(payload.error()));
  }
  const Result<Bytes> decoded = decompress_zstd(*payload);
  if (!decoded) {
    return fail("the launcher could not decompress the " + std::string(platform) +
                    " client payload (" + decoded.error().chain() + ")",
                decoded.error());
  }
  if (!std::equal(decoded->begin(), decoded->end(), bytes_of(executable).begin(),
                  bytes_of(executable).end())) {
    return fail("the " + std::string(platform) +
                " client payload does not decompress to the executable");
  }
  return payload;
}

// ---- FFmpeg archives

using zip::ArchivePtr;
using zip::SourcePtr;

struct Library {
  std::string name = {};  // UTF-8, the file's own name
  std::string contents = {};
  std::time_t modified = 0;
};

Result<std::time_t> modification_time(const fs::path& file) {
  std::error_code error;
  const fs::file_time_type time = fs::last_write_time(file, error);
  if (error) {
    return fail("cannot read the time of " + shown_path(file) + ": " + os_error_text(error));
  }
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(time)));
}

// The libraries as one deflated archive, each entry named by the file's own name and dated
// with its time, in the order given.
Result<Bytes> build_archive(const std::vector<Library>& libraries) {
  zip::ErrorText error;
  const SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
  if (!buffer) {
    return fail("cannot make a ZIP archive: " + error.text());
  }
  ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
  if (!archive) {
    return fail("cannot make a ZIP archive: " + error.text());
  }
  // The archive took the buffer's one reference; closing the archive would drop it together with
  // the bytes just written, so take a second one to read them afterwards.
  zip_source_keep(buffer.get());

  for (const Library& library : libraries) {
    SourcePtr data(
        zip_source_buffer(archive.get(), library.contents.data(), library.contents.size(), 0));
    if (!data) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
    const zip_int64_t index =
        zip_file_add(archive.get(), library.name.c_str(), data.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
    static_cast<void>(data.release());  // the archive owns it now
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(archive.get(), entry, library.modified, 0) != 0) {
      return fail("cannot add " + library.name + " to the archive: " + zip_strerror(archive.get()));
    }
  }
  // zip_close frees the archive only when it succeeds.
  if (zip_close(archive.get()) != 0) {
    return fail(std::string("cannot write the ZIP archive: ") + zip_strerror(archive.get()));
  }
  static_cast<void>(archive.release());

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer.get(), &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0U ||
      zip_source_open(buffer.get()) != 0) {
    return fail("cannot read the new ZIP archive back");
  }
  Bytes bytes(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<std::uint64_t>(read) != bytes.size()) {
    return fail("cannot read the new ZIP archive back");
  }
  return bytes;
}

// The names the launcher gives the archive's files, in archive order, refused where the
// launcher or Windows would not install each under its listed name.
Result<std::vector<std::string>> archive_file_names(std::span<const std::uint8_t> data) {
  zip::ErrorText error;
  SourcePtr source(zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  if (!source) {
    return fail("not a ZIP archive: " + error.text());
  }
  const ArchivePtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!archive) {
    return fail("not a ZIP archive: " + error.text());
  }
  static_cast<void>(source.release());  // owned by the archive from here on

  std::vector<std::string> names;
  std::map<std::string, std::string> seen;  // folded final name -> whole entry name
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t signed_index = 0; signed_index < count; ++signed_index) {
    const auto index = static_cast<zip_uint64_t>(signed_index);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
      return fail(std::string("cannot read an entry name: ") + zip_strerror(archive.get()));
    }
    const std::string_view name(raw_name);
    if (zip::is_folder_entry(name)) {
      continue;
    }
    const std::string_view file = zip::entry_file_name(name);
    if (const auto fault = windows_name_fault(file)) {
      return fail("the entry \"" + shown(name) + "\" " + *fault);
    }
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      return fail("cannot read the entry " + shown(name) + ": " + zip_strerror(archive.get()));
    }
    // What every launcher's unpacker reads, whatever else the one on this host can.
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0U ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
      return fail("the entry " + shown(name) + " is neither stored nor deflated");
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0U && stat.encryption_method != ZIP_EM_NONE) {
      return fail("the entry " + shown(name) + " is encrypted");
    }
    const auto [earlier, added] = seen.emplace(folded(file), std::string(name));
    if (!added) {
      return fail("the entries \"" + shown(earlier->second) + "\" and \"" + shown(name) +
                  "\" both unpack to " + shown(file) + "; the later would replace the earlier");
    }
    names.emplace_back(file);
  }
  if (names.empty()) {
    return fail("it holds no files");
  }
  return names;
}

// A folder of this run's own inside the output folder, removed with its contents when done. Its
// creation is also the first write into the output folder, so a folder nobody may write to is
// refused before any time goes into compressing.
class WorkFolder {
 public:
  static Result<WorkFolder> create(const fs::path& parent) {
    const fs::path path = parent / (".wickerloom-publish-" + random_token());
    std::error_code error;
    if (!fs::create_directory(path, error)) {
      return fail("cannot write into the output folder " + shown_path(parent) + ": " +
                  (error ? os_error_text(error) : "a file of the work folder's name exists"));
    }
    return WorkFolder(path);
  }
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Unpacks the archive with the launcher's own code into an empty folder and checks that exactly
// the listed files came out (with the given contents, where known).
Result<void> check_unpacks(std::span<const std::uint8_t> archive,
                           const std::vector<std::string>& names,
                           const std::vector<Library>* libraries, const WorkFolder& work) {
  const fs::path folder = work.path() / "unpacked";
  std::error_code error;
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) {
    return fail("cannot make a folder to unpack into: " + os_error_text(error));
  }
  if (auto unpacked = extract_zip(archive, folder); !unpacked) {
    return fail_within("the launcher would refuse it: ", std::move(unpacked.error()));
  }
  std::set<std::string> found;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    found.insert(utf8_of(entry->path().filename()));
  }
  if (error || found != std::set<std::string>(names.begin(), names.end())) {
    return fail("the launcher unpacks it to other files than it lists");
  }
  if (libraries != nullptr) {
    for (const Library& library : *libraries) {
      const std::optional<std::string> unpacked =
          read_whole_file(folder / path_from_utf8(library.name));
      if (!unpacked || *unpacked != library.contents) {
        return fail("the launcher unpacks " + library.name + " to other contents");
      }
    }
  }
  return {};
}

// The libraries of one architecture, read and named; nothing is packed yet.
Result<std::vector<Library>> read_libraries(const PublishRequest& request, std::string_view arch) {
  std::vector<Library> libraries;
  std::map<std::string, fs::path> seen;  // folded name -> file
  for (const KeyedFile& input : request.ffmpeg_libraries) {
    if (input.key != arch) {
      continue;
    }
    const std::string name = utf8_of(input.file.filename());
    if (const auto fault = windows_name_fault(name)) {
      return fail("the FFmpeg library " + shown_path(input.file) + " " + *fault);
    }
    const auto [earlier, added] = seen.emplace(folded(name), input.file);
    if (!added) {
      return fail("the " + std::string(arch) + " FFmpeg libraries " + shown_path(earlier->second) +
                  " and " + shown_path(input.file) +
                  " would both be installed as one file; the later would replace the earlier");
    }
    auto contents = read_input(input.file, "the FFmpeg library");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    auto modified = modification_time(input.file);
    if (!modified) {
      return std::unexpected(std::move(modified.error()));
    }
    libraries.push_back({.name = name, .contents = *std::move(contents), .modified = *modified});
  }
  return libraries;
}

// ---- the manifest

std::string utc_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text.data();
}

// What latest.json is meant to say, kept apart from its text so the text can be checked against
// it after the launcher's reader has been through it.
struct Announcement {
  std::string client_version = {};
  std::map<std::string, std::string, std::less<>> client_urls = {};  // platform -> payload URL
  std::map<std::string, FfmpegInfo, std::less<>> ffmpeg = {};        // manifest key -> bundle
  std::string updated = {};
};

std::string manifest_text(const Announcement& announcement) {
  using Json = nlohmann::ordered_json;
  Json client = Json::object();
  client["version"] = announcement.client_version;
  for (const std::string_view platform : kClientPlatforms) {
    if (const auto url = announcement.client_urls.find(platform);
        url != announcement.client_urls.end()) {
      client[std::string(platform)] = Json{{"url", url->second}};
    }
  }
  Json manifest = Json::object();
  manifest["client"] = std::move(client);
  for (const std::string_view arch : kFfmpegArchs) {
    const std::string key = "ffmpeg-" + std::string(arch);
    if (const auto bundle = announcement.ffmpeg.find(key); bundle != announcement.ffmpeg.end()) {
      manifest[key] = Json{{"version", bundle->second.version},
                           {"url", bundle->second.url},
                           {"files", bundle->second.files}};
    }
  }
  manifest["updated"] = announcement.updated;
  // Every text in it has been checked to be UTF-8; replacing rather than throwing keeps dump
  // from ever throwing regardless.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool same_bundle(const FfmpegInfo* read, const FfmpegInfo* meant) {
  if (read == nullptr || meant == nullptr) {
    return read == meant;
  }
  return read->version == meant->version && read->url == meant->url && read->files == meant->files;
}

// Reads the text as every launcher will and checks that it leads where it was meant to. A
// difference is a fault of this program, caught before anything is written.
Result<void> check_reads_back(std::string_view text, const Announcement& meant) {
  auto read = parse_latest_versions(text);
  if (!read) {
    return fail("the launcher would not read the new manifest (" + read.error().message() + ")");
  }
  std::string wrong;
  if (read->client.version != meant.client_version) {
    wrong = "client version";
  }
  for (const std::string_view platform : kClientPlatforms) {
    const auto url = meant.client_urls.find(platform);
    const std::optional<std::string> expected =
        url == meant.client_urls.end() ? std::nullopt : std::optional(url->second);
    if (client_download_url(read->client, platform) != expected) {
      wrong = "the " + std::string(platform) + " client's address";
    }
  }
  for (const std::string_view arch : kFfmpegArchs) {
    const std::string key = "ffmpeg-" + std::string(arch);
    const auto bundle = meant.ffmpeg.find(key);
    if (!same_bundle(find_ffmpeg(*read, key),
                     bundle == meant.ffmpeg.end() ? nullptr : &bundle->second)) {
      wrong = "the " + key + " bundle";
    }
  }
  if (read->updated != meant.updated) {
    wrong = "the updated text";
  }
  if (!wrong.empty()) {
    return fail("internal error: the new manifest reads back with another " + wrong);
  }
  return {};
}

// The folder's current manifest, when there is one; a file there that the launcher would not
// read means the folder is not what it seems, so nothing is published over it.
Result<std::optional<LatestVersions>> current_manifest(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) {
    return std::nullopt;
  }
  if (error) {
    return fail("cannot look at " + shown_path(file) + ": " + os_error_text(error));
  }
  const std::optional<std::string> text =
      status.type() == fs::file_type::regular ? read_whole_file(file) : std::nullopt;
  if (!text) {
    return fail("cannot read the current manifest " + shown_path(file));
  }
  // The launcher reads the bytes it is served this way too.
  auto manifest = parse_latest_versions(to_utf8_lossy(*text));
  if (!manifest) {
    return fail(shown_path(file) + " is not a release manifest (" + manifest.error().message() +
                "); fix or remove it to publish into this folder");
  }
  return *std::move(manifest);
}

// ---- the output folder

// Creates the folder and its missing parents, and takes away again what it made unless the run
// succeeds: a refused run leaves no empty folders behind.
class OutputFolder {
 public:
  static Result<OutputFolder> prepare(const fs::path& folder) {
    OutputFolder prepared;
    std::error_code error;
    for (fs::path missing = folder; !missing.empty();) {
      const fs::file_status status = fs::status(missing, error);
      if (status.type() != fs::file_type::not_found) {
        break;
      }
      prepared.made_.push_back(missing);
      const fs::path parent = missing.parent_path();
      missing = parent == missing ? fs::path() : parent;
    }
    fs::create_directories(folder, error);
    if (error) {
      return fail("cannot create the output folder " + shown_path(folder) + ": " +
                  os_error_text(error));
    }
    if (!fs::is_directory(folder, error)) {
      return fail("the output " + shown_path(folder) + " is not a folder");
    }
    return prepared;
  }
  OutputFolder(OutputFolder&& other) noexcept : made_(std::exchange(other.made_, {})) {}
  OutputFolder& operator=(OutputFolder&&) = delete;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder() {
    std::error_code ignored;
    for (const fs::path& folder : made_) {  // deepest first; only empty ones go
      fs::remove(folder, ignored);
    }
  }

  void keep() { made_.clear(); }

 private:
  OutputFolder() = default;
  std::vector<fs::path> made_;
};

struct NewFile {
  std::string name = {};
  std::span<const std::uint8_t> bytes = {};
};

// Files written under temporary names, moved to their own names only once all of them are on
// the disk. Whatever has not been moved when this goes is removed.
class Staging {
 public:
  explicit Staging(fs::path folder) : folder_(std::move(folder)), token_(random_token()) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ignored;
    for (std::size_t i = moved_; i < files_.size(); ++i) {
      fs::remove(files_[i].temporary, ignored);
    }
  }

  // replace_file puts the bytes on the disk before the name appears, which is what the
  // temporary needs; the final names are taken only in commit, all together.
  Result<void> stage(const NewFile& file) {
    const fs::path temporary = folder_ / ("." + file.name + ".publish-" + token_);
    files_.push_back(
        {.temporary = temporary, .final = folder_ / file.name, .size = file.bytes.size()});
    if (auto written = platform::replace_file(temporary, std::as_bytes(file.bytes)); !written) {
      return fail_within("cannot write " + shown_path(folder_ / file.name) + ": ",
                         std::move(written.error()));
    }
    return {};
  }

  // In staging order, so latest.json, staged last, announces only files that are in place.
  Result<std::vector<WrittenFile>> commit() {
    std::vector<WrittenFile> written;
    for (; moved_ < files_.size(); ++moved_) {
      const Staged& file = files_[moved_];
      std::error_code error;
      fs::rename(file.temporary, file.final, error);
      if (error) {
        return fail("cannot put " + shown_path(file.final) + " in place: " + os_error_text(error) +
                    "; the folder's latest.json is as it was");
      }
      written.push_back({.path = file.final, .size = file.size});
    }
    return written;
  }

 private:
  struct Staged {
    fs::path temporary = {};
    fs::path final = {};
    std::uint64_t size = 0;
  };
  fs::path folder_;
  std::string token_;
  std::vector<Staged> files_;
  std::size_t moved_ = 0;
};

// A payload's address names its version, so once published its contents must stay: caches and
// launchers halfway through a download hold the old bytes. Publishing a version again is fine
// when it brings the same contents.
Result<void> check_unchanged(const fs::path& folder, const std::string& name,
                             const Bytes& payload) {
  const fs::path file = folder / path_from_utf8(name);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) {
    return {};  // nothing there yet; something else in the way fails when it is written
  }
  const auto existing = read_whole_file(file);
  bool same = false;
  if (existing) {
    const Bytes old(existing->begin(), existing->end());
    if (name.ends_with(".zst")) {
      // Compressed anew, the same program may come out as other bytes.
      const auto old_program = decompress_zstd(old);
      const auto new_program = decompress_zstd(payload);
      same = old_program && new_program && *old_program == *new_program;
    } else {
      same = old == payload;
    }
  }
  if (!same) {
    return fail(shown_path(file) +
                " was published before with other contents; publish a new version instead");
  }
  return {};
}

}  // namespace

bool is_plain_version(std::string_view version) {
  std::size_t numbers = 0;
  while (true) {
    const std::size_t dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars would take a leading minus for signed types only, but says nothing about '+';
    // digits only, then, and nothing left over.
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        error != std::errc{} || end != piece.data() + piece.size() || ++numbers > 3) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    version.remove_prefix(dot + 1);
  }
}

Result<PublishedRelease> publish_release(const PublishRequest& request) {
  if (auto checked = check_request(request); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto base_url = base_url_of(request.base_url);
  if (!base_url) {
    return std::unexpected(std::move(base_url.error()));
  }

  // Everything read before anything is made, so a mistyped path costs nothing.
  std::vector<std::pair<std::string, std::string>> executables;  // platform, contents
  for (const KeyedFile& client : request.clients) {
    auto contents = read_input(client.file, "the " + client.key + " client executable");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    executables.emplace_back(client.key, *std::move(contents));
  }
  std::map<std::string, std::vector<Library>, std::less<>> libraries;  // arch -> libraries
  std::map<std::string, Bytes, std::less<>> ready_archives;            // arch -> archive
  for (const std::string_view arch : kFfmpegArchs) {
    auto read = read_libraries(request, arch);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    if (!read->empty()) {
      libraries.emplace(arch, *std::move(read));
    }
  }
  for (const KeyedFile& zip : request.ffmpeg_zips) {
    auto contents = read_input(zip.file, "the FFmpeg archive");
    if (!contents) {
      return std::unexpected(std::move(contents.error()));
    }
    ready_archives.emplace(zip.key, Bytes(contents->begin(), contents->end()));
  }
  const fs::path manifest_file = request.output / kManifestName;
  auto previous = current_manifest(manifest_file);
  if (!previous) {
    return std::unexpected(std::move(previous.error()));
  }

  auto output = OutputFolder::prepare(request.output);
  if (!output) {
    return std::unexpected(std::move(output.error()));
  }
  auto work = WorkFolder::create(request.output);
  if (!work) {
    return std::unexpected(std::move(work.error()));
  }

  Announcement announcement{.client_version = request.client_version,
                            .client_urls = {},
                            .ffmpeg = {},
                            .updated = request.updated.value_or(utc_now())};
  std::vector<std::pair<std::string, Bytes>> payloads;  // file name, contents
  for (const auto& [platform, executable] : executables) {
    auto payload = client_payload(platform, executable);
    if (!payload) {
      return std::unexpected(std::move(payload.error()));
    }
    std::string name = "client-" + request.client_version + "-" + platform + ".zst";
    announcement.client_urls.emplace(platform, *base_url + "/" + name);
    payloads.emplace_back(std::move(name), *std::move(payload));
  }

  if (request.ffmpeg_version) {
    for (const std::string_view arch : kFfmpegArchs) {
      const auto from_libraries = libraries.find(arch);
      const auto ready = ready_archives.find(arch);
      Bytes archive;
      if (from_libraries != libraries.end()) {
        auto built = build_archive(from_libraries->second);
        if (!built) {
          return std::unexpected(std::move(built.error()));
        }
        archive = *std::move(built);
      } else if (ready != ready_archives.end()) {
        archive = std::move(ready->second);
      } else {
        continue;
      }
      const std::string what = "the " + std::string(arch) + " FFmpeg archive";
      auto names = archive_file_names(archive);
      if (!names) {
        return fail_within(what + ": ", std::move(names.error()));
      }
      const std::vector<Library>* known =
          from_libraries != libraries.end() ? &from_libraries->second : nullptr;
      if (auto unpacks = check_unpacks(archive, *names, known, *work); !unpacks) {
        return fail_within(what + ": ", std::move(unpacks.error()));
      }
      std::string name = "ffmpeg-" + *request.ffmpeg_version + "-" + std::string(arch) + ".zip";
      announcement.ffmpeg.emplace("ffmpeg-" + std::string(arch),
                                  FfmpegInfo{.version = *request.ffmpeg_version,
                                             .url = *base_url + "/" + name,
                                             .files = *std::move(names)});
      payloads.emplace_back(std::move(name), std::move(archive));
    }
  } else if (*previous) {
    // A client-only release keeps the libraries users already have.
    for (const std::string_view arch : kFfmpegArchs) {
      const std::string key = "ffmpeg-" + std::string(arch);
      if (const FfmpegInfo* bundle = find_ffmpeg(**previous, key)) {
        announcement.ffmpeg.emplace(key, *bundle);
      }
    }
  }

  const std::string manifest = manifest_text(announcement);
  if (auto checked = check_reads_back(manifest, announcement); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  for (const auto& [name, bytes] : payloads) {
    if (auto unchanged = check_unchanged(request.output, name, bytes); !unchanged) {
      return std::unexpected(std::move(unchanged.error()));
    }
  }

  Staging staging(request.output);
  for (const auto& [name, bytes] : payloads) {
    if (auto staged = staging.stage({.name = name, .bytes = bytes}); !staged) {
      return std::unexpected(std::move(staged.error()));
    }
  }
  if (auto staged =
          staging.stage({.name = std::string(kManifestName), .bytes = bytes_of(manifest)});
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  auto written = staging.commit();
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  output->keep();
  return PublishedRelease{.files = *std::move(written),
                          .manifest_url = *base_url + "/" + std::string(kManifestName)};
}

// ---- the command line

std::string_view usage_text() {
  return R"(usage: wickerloom-publish --output DIR --base-url URL --client-version VERSION
                          --client PLATFORM=EXECUTABLE [--client PLATFORM=EXECUTABLE ...]
                          [--ffmpeg-version VERSION
                           (--ffmpeg-library ARCH=FILE ... | --ffmpeg-zip ARCH=ZIP)]
                          [--updated TEXT]

Makes DIR a release folder for a static HTTPS server that serves it at URL: each client
zstd-compressed as client-VERSION-PLATFORM.zst, each FFmpeg bundle as ffmpeg-VERSION-ARCH.zip
(the libraries given, or a ready archive), and latest.json, which is written last. Without
FFmpeg options the FFmpeg entries of DIR's current latest.json are kept. DIR is created when
missing.

  URL       https://host[:port][/path], where DIR is served
  PLATFORM  windows-x64, windows-arm64, macos-arm64, macos-x64, linux-x64, linux-arm64
  ARCH      windows-x64, windows-arm64
  VERSION   one to three numbers joined by dots, such as 1.4.2
  TEXT      the manifest's "updated" text (default: the current UTC time)

Exit status: 0 when published, 1 when refused (the folder is left as it was), 2 for a usage
error.
)";
}

namespace {

enum class Option {
  Output,
  BaseUrl,
  ClientVersion,
  Client,
  FfmpegVersion,
  FfmpegLibrary,
  FfmpegZip,
  Updated
};

struct OptionName {
  std::string_view name;
  Option option;
};

constexpr std::array<OptionName, 8> kOptions{{
    {"--output", Option::Output},
    {"--base-url", Option::BaseUrl},
    {"--client-version", Option::ClientVersion},
    {"--client", Option::Client},
    {"--ffmpeg-version", Option::FfmpegVersion},
    {"--ffmpeg-library", Option::FfmpegLibrary},
    {"--ffmpeg-zip", Option::FfmpegZip},
    {"--updated", Option::Updated},
}};

Result<KeyedFile> keyed_file(std::string_view option, std::string_view shape,
                             std::string_view value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == value.size()) {
    return fail(std::string(option) + " takes " + std::string(shape) + ", not \"" + shown(value) +
                "\"");
  }
  return KeyedFile{.key = std::string(value.substr(0, equals)),
                   .file = path_from_utf8(value.substr(equals + 1))};
}

// Sets an option that may be given once.
Result<void> set_once(std::string_view option, std::optional<std::string>& slot,
                      std::string_view value) {
  if (slot) {
    return fail(std::string(option) + " is given twice");
  }
  slot = std::string(value);
  return {};
}

}  // namespace

Result<CommandLine> parse_publish_arguments(std::span<const std::string_view> arguments) {
  CommandLine command;
  std::optional<std::string> output;
  std::optional<std::string> base_url;
  std::optional<std::string> client_version;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      command.show_usage = true;
      return command;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const auto known = std::find_if(kOptions.begin(), kOptions.end(),
                                    [&](const OptionName& option) { return option.name == name; });
    if (!argument.starts_with("--") || known == kOptions.end()) {
      return fail(argument.starts_with("-") ? "unknown option " + shown(name)
                                            : "unexpected argument \"" + shown(argument) + "\"");
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return fail(std::string(name) + " needs a value");
    }

    PublishRequest& request = command.request;
    Result<void> taken;
    switch (known->option) {
      case Option::Output:
        taken = value.empty() ? fail("--output needs a folder") : set_once(name, output, value);
        break;
      case Option::BaseUrl:
        taken = set_once(name, base_url, value);
        break;
      case Option::ClientVersion:
        taken = set_once(name, client_version, value);
        break;
      case Option::FfmpegVersion:
        taken = set_once(name, request.ffmpeg_version, value);
        break;
      case Option::Updated:
        taken = set_once(name, request.updated, value);
        break;
      case Option::Client:
      case Option::FfmpegLibrary:
      case Option::FfmpegZip: {
        const bool client = known->option == Option::Client;
        const bool library = known->option == Option::FfmpegLibrary;
        auto pair = keyed_file(name,
                               client    ? "PLATFORM=EXECUTABLE"
                               : library ? "ARCH=FILE"
                                         : "ARCH=ZIP",
                               value);
        if (!pair) {
          taken = std::unexpected(std::move(pair.error()));
          break;
        }
        auto& list = client    ? request.clients
                     : library ? request.ffmpeg_libraries
                               : request.ffmpeg_zips;
        list.push_back(*std::move(pair));
        break;
      }
    }
    if (!taken) {
      return std::unexpected(std::move(taken.error()));
    }
  }

  std::string missing;
  for (const auto& [option, given] :
       {std::pair{"--output", output.has_value()}, std::pair{"--base-url", base_url.has_value()},
        std::pair{"--client-version", client_version.has_value()},
        std::pair{"--client", !command.request.clients.empty()}}) {
    if (!given) {
      missing += (missing.empty() ? "" : ", ") + std::string(option);
    }
  }
  if (!missing.empty()) {
    return fail("missing " + missing);
  }
  command.request.output = path_from_utf8(*output);
  command.request.base_url = *std::move(base_url);
  command.request.client_version = *std::move(client_version);
  return command;
}

}  // namespace wickerloom::publish
