#pragma once

// A file of the served folder as a CDN answers for it: a strong ETag and a Last-Modified date from
// its size and modification time, and the part of it a request asks for with a single byte range
// (Range, guarded by If-Range).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace devcdn {

struct ServedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::string etag;           // "\"<size>-<mtime in ns>\"", both in hex
  std::string last_modified;  // an HTTP date
};

// The regular file `request_path` ("/a/b.zst", already decoded) names under `root`; nothing for
// anything else, a path that climbs out of the folder included.
std::optional<ServedFile> find_served_file(const std::filesystem::path& root,
                                           std::string_view request_path);

// What to send of a file: all of it (200), bytes [first, first + length) of it (206), or
// nothing because the range starts past its end (416).
struct Part {
  enum Kind { Whole, Range, Unsatisfiable };
  Kind kind = Whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  // The Content-Range of a 206 or a 416.
  [[nodiscard]] std::string content_range(std::uint64_t size) const;
};

// The part a request asks for with its Range and If-Range headers (empty when absent). Several
// ranges, a unit other than bytes or a validator that no longer matches get the whole file.
Part choose_part(const ServedFile& file, std::string_view range, std::string_view if_range);

}  // namespace devcdn
