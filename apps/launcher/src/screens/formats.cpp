#include "screens/formats.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace wickerloom {
namespace {

constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// std::to_chars rounds from the exact binary value with ties to even, which is the rounding we
// promise; printf-style formatting depends on the C library and locale.
std::string with_decimals(std::uint64_t bytes, std::uint64_t unit, int decimals,
                          std::string_view suffix) {
  const double value = static_cast<double>(bytes) / static_cast<double>(unit);
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  std::string text(buffer.data(), result.ptr);
  text += suffix;
  return text;
}

// Converting an out-of-range or NaN double to an integer is undefined behaviour, so the value is
// pinned into the 32-bit range first; NaN lands on 0.
std::uint32_t saturate_u32(double value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(value > 0.0)) {
    return 0;
  }
  if (value >= static_cast<double>(kMax)) {
    return kMax;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  // The unit is chosen before rounding, so 1048575 bytes reads "1024.0 KB" rather than jumping to
  // the next unit; that is accepted in exchange for a simple, monotonic threshold rule.
  if (bytes >= kGiB) {
    return with_decimals(bytes, kGiB, 2, " GB");
  }
  if (bytes >= kMiB) {
    return with_decimals(bytes, kMiB, 2, " MB");
  }
  if (bytes >= kKiB) {
    return with_decimals(bytes, kKiB, 1, " KB");
  }
  return std::to_string(bytes) + " B";
}

std::string format_eta(double seconds) {
  // Each unit is rounded up on its own so the estimate never undershoots; the smaller unit may
  // therefore show 60 ("1m 60s"), which reads fine for a figure that changes every frame.
  if (seconds < 60.0) {
    return std::to_string(saturate_u32(std::ceil(seconds))) + "s";
  }
  if (seconds < 3600.0) {
    const std::uint32_t minutes = saturate_u32(std::floor(seconds / 60.0));
    const std::uint32_t rest = saturate_u32(std::ceil(std::fmod(seconds, 60.0)));
    return std::to_string(minutes) + "m " + std::to_string(rest) + "s";
  }
  const std::uint32_t hours = saturate_u32(std::floor(seconds / 3600.0));
  const std::uint32_t minutes = saturate_u32(std::ceil(std::fmod(seconds, 3600.0) / 60.0));
  return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
}

}  // namespace wickerloom
