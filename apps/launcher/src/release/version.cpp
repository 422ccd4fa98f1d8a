#include "release/version.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace wickerloom {
namespace {

using VersionTriple = std::array<std::uint32_t, 3>;

// Read by hand because std::from_chars refuses the leading '+' we accept. The overflow check
// runs before each step, so a piece above 32 bits is dropped instead of wrapping to a small value.
std::optional<std::uint32_t> parse_piece(std::string_view piece) {
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
  }
  if (piece.empty()) {
    return std::nullopt;
  }
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint32_t>(c - '0');
    if (value > (kMax - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// Marker files and manifests are written by hand now and then, so anything that is not a plain
// number is skipped rather than rejected; an unreadable version simply reads as older.
VersionTriple parse_version(std::string_view text) {
  VersionTriple triple{};
  std::size_t filled = 0;
  while (filled < triple.size()) {
    const std::size_t dot = text.find('.');
    if (const auto number = parse_piece(text.substr(0, dot))) {
      triple[filled++] = *number;
    }
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return triple;
}

}  // namespace

bool is_newer_version(std::string_view candidate, std::string_view current) {
  return parse_version(candidate) > parse_version(current);
}

}  // namespace wickerloom
