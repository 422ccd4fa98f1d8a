#include "install/install_folder.hpp"

#include <algorithm>
#include <array>

namespace wickerloom::install_folder {

bool is_reserved_name(std::string_view name) {
  static constexpr std::array kReserved{kClient, kClientMarker, kFfmpegMarker, kLauncherCopy,
                                        kSettings};
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::any_of(kReserved, [&](std::string_view reserved) {
    return reserved.size() == name.size() &&
           std::equal(reserved.begin(), reserved.end(), name.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace wickerloom::install_folder
