/*
 * Compares file names with ASCII case folded, and looks a name up among the launcher's own that
 * way.
 */
#include "install/install_folder.hpp"

#include <algorithm>
#include <array>

namespace wickerloom::install_folder {

bool same_file_name(std::string_view a, std::string_view b) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  // Sizes go first: this std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

bool is_reserved_name(std::string_view name) {
  // A name added to the header is reserved only once listed here too.
  static constexpr std::array kReserved{kClient,   kClientMarker,  kFfmpegMarker,  kLauncherCopy,
                                        kSettings, kReleaseSerial, kLauncherMarker};
  return std::ranges::any_of(
      kReserved, [&](std::string_view reserved) { return same_file_name(reserved, name); });
}

}  // namespace wickerloom::install_folder
