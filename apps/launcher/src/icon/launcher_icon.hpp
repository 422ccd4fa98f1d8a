#pragma once

#include <cstdint>
#include <vector>

namespace wickerloom {

// Straight-alpha RGBA pixels, rows from the top.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The launcher's 1024 x 1024 window icon, drawn in code: a violet rounded square with a white
// microphone and a dark download badge in the lower-right corner.
IconImage create_launcher_icon();

}  // namespace wickerloom
