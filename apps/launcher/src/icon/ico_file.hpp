#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "icon/launcher_icon.hpp"

namespace wickerloom {

// `image` scaled down to `size` x `size` by averaging the pixels each target pixel covers, in
// premultiplied alpha so transparent pixels lend no colour to the edges.
IconImage scale_icon(const IconImage& image, std::uint32_t size);

// A Windows icon file (.ico) holding `image` at each of `sizes` (1 to 256 pixels), as 32-bit
// images with alpha, the form every Windows version since XP draws. The executable carries it as
// its icon resource, which the Start-menu entry and the taskbar show.
std::vector<std::uint8_t> encode_ico(const IconImage& image, std::span<const std::uint32_t> sizes);

}  // namespace wickerloom
