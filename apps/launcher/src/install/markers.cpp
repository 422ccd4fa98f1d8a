/*
 * Reads and writes a version as the whole content of a small file, with the trimming done on
 * reading, so whitespace around a version does not survive the round trip.
 */
#include "install/markers.hpp"

#include <cstdint>
#include <span>

#include "common/utf8.hpp"
#include "platform/whole_file.hpp"

namespace wickerloom {

std::string read_marker(const std::filesystem::path& file, std::string_view fallback) {
  const auto text = read_whole_file(file);
  if (!text || !is_valid_utf8(*text)) {
    return std::string(fallback);
  }
  // A file of whitespace alone gives an empty string, not the fallback.
  return std::string(trim_unicode_space(*text));
}

Result<void> write_marker(const std::filesystem::path& file, std::string_view version,
                          const platform::FileWaitReport& on_wait) {
  return write_whole_file(
      file, std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size()),
      platform::FileKind::Regular, on_wait);
}

}  // namespace wickerloom
