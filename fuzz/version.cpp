// The version comparison against a model read straight off its header: up to three dotted pieces,
// each kept only when it is a plain unsigned 32-bit number (an optional '+' before the digits,
// which the marker files written by hand sometimes carry), missing ones read as 0.

#include "release/version.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <vector>

#include "property.hpp"

namespace {

using wickerloom::is_newer_version;
using wickerloom::fuzz::require;

std::array<std::uint32_t, 3> model_version(std::string_view text) {
  std::array<std::uint32_t, 3> numbers{};
  std::size_t filled = 0;
  for (const auto piece_range : std::views::split(text, '.')) {
    if (filled == numbers.size()) {
      break;
    }
    std::string_view piece(piece_range.begin(), piece_range.end());
    if (piece.starts_with('+')) {
      piece.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const char* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (!piece.empty() && error == std::errc{} && stop == end) {
      numbers[filled++] = value;
    }
  }
  return numbers;
}

}  // namespace

// The input is up to three versions, one per line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> versions;
  for (const auto line : std::views::split(input, '\n')) {
    versions.emplace_back(line.begin(), line.end());
  }
  versions.resize(3);
  const std::string_view a = versions[0];
  const std::string_view b = versions[1];
  const std::string_view c = versions[2];

  const bool a_over_b = is_newer_version(a, b);
  require(a_over_b == (model_version(a) > model_version(b)), "agrees with the model");
  require(!(a_over_b && is_newer_version(b, a)), "antisymmetric");
  require(!is_newer_version(a, a), "irreflexive");
  if (a_over_b && is_newer_version(b, c)) {
    require(is_newer_version(a, c), "transitive");
  }
  return 0;
}
