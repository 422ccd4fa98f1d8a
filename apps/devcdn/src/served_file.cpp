/*
 * Finds the facts of a served file with one stat call and works out which bytes of it a Range
 * header selects. The validators made by find_served_file are what choose_part compares If-Range
 * with, and the Part it returns writes its own Content-Range. Nothing here reads file contents or
 * keeps state between calls.
 */
#include "served_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

namespace devcdn {
namespace {

// Digits only, to the end of the text: a sign, a space or a value beyond 64 bits gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Sixteen hex digits hold any 64-bit value, so to_chars cannot run out of room.
std::string hex(std::uint64_t value) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, 16);
  static_cast<void>(error);
  return std::string(digits, end);
}

std::string http_date(std::time_t when) {
  std::tm utc{};
  // gmtime_r fills a local, as requests are answered on several threads.
  gmtime_r(&when, &utc);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, length);
}

}  // namespace

std::optional<ServedFile> find_served_file(const std::filesystem::path& root,
                                           std::string_view request_path) {
  // The leading slash has to go: joining an absolute path to `root` would replace `root`.
  const std::filesystem::path relative = std::filesystem::path(request_path).relative_path();
  for (const auto& part : relative) {
    if (part == "..") {
      return std::nullopt;
    }
  }
  ServedFile file;
  file.path = root / relative;
  struct stat facts {};
  if (relative.empty() || ::stat(file.path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  file.size = static_cast<std::uint64_t>(facts.st_size);
  const auto nanoseconds = static_cast<std::uint64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 +
                           static_cast<std::uint64_t>(facts.st_mtim.tv_nsec);
  file.etag = "\"" + hex(file.size) + "-" + hex(nanoseconds) + "\"";
  file.last_modified = http_date(facts.st_mtim.tv_sec);
  return file;
}

std::string Part::content_range(std::uint64_t size) const {
  if (kind == Unsatisfiable) {
    return "bytes */" + std::to_string(size);
  }
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
         std::to_string(size);
}

Part choose_part(const ServedFile& file, std::string_view range, std::string_view if_range) {
  const Part whole{Part::Whole, 0, file.size};
  constexpr std::string_view kUnit = "bytes=";
  if (!range.starts_with(kUnit) || range.find(',') != std::string_view::npos) {
    return whole;
  }
  // The validator must match byte for byte. Otherwise the client's earlier bytes belong to another
  // state of the file, and it gets the whole one.
  if (!if_range.empty() && if_range != file.etag && if_range != file.last_modified) {
    return whole;
  }
  range.remove_prefix(kUnit.size());
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) {
    return whole;
  }
  const std::string_view first_text = range.substr(0, dash);
  const std::string_view last_text = range.substr(dash + 1);
  if (first_text.empty()) {
    // "-N": the last N bytes.
    const auto suffix = parse_number(last_text);
    if (!suffix) {
      return whole;
    }
    if (*suffix == 0 || file.size == 0) {
      return Part{Part::Unsatisfiable};
    }
    // Of 1000 bytes, "-300" gives first 700 and length 300; "-5000" gives all 1000, still as a
    // range.
    const std::uint64_t length = std::min(*suffix, file.size);
    return Part{Part::Range, file.size - length, length};
  }
  const auto first = parse_number(first_text);
  // "N-" has no end, so the largest value stands in and is cut to the file's size below.
  const auto last = last_text.empty() ? std::optional(UINT64_MAX) : parse_number(last_text);
  if (!first || !last || *last < *first) {
    return whole;
  }
  if (*first >= file.size) {
    return Part{Part::Unsatisfiable};
  }
  // The last byte is included: "100-199" of a 150-byte file ends at 149, so the length is 50.
  return Part{Part::Range, *first, std::min(*last, file.size - 1) - *first + 1};
}

}  // namespace devcdn
