/*
 * Turns one RGBA picture into the bytes of a Windows icon holding it at several sizes. For each
 * size the picture is scaled from the original, not from a smaller copy, and then encoded as a
 * bitmap with a mask. All bitmaps are built before the directory is written, since each directory
 * entry states its image's length and offset. The images follow the directory in the same order,
 * which is what makes those offsets true.
 */
#include "icon/ico_file.hpp"

#include <algorithm>
#include <cstddef>

namespace wickerloom {
namespace {

// Writes the low byte first, as the icon format requires: 0x1234 becomes 34 12. Bits above the
// lowest 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFFU);
  put16(out, value >> 16U);
}

// One image as the icon format stores it: a BITMAPINFOHEADER whose height counts the colour rows
// and the mask rows, BGRA rows from the bottom up, then a 1-bit mask that alpha makes redundant
// but which readers still expect to find.
std::vector<std::uint8_t> bitmap_entry(const IconImage& image) {
  // Mask rows are padded to whole 32-bit words: a width of 16 takes 4 bytes, a width of 48 takes
  // 8.
  const std::uint32_t mask_row_bytes = ((image.width + 31U) / 32U) * 4U;
  const std::uint32_t pixel_bytes = image.width * image.height * 4U;
  const std::uint32_t mask_bytes = mask_row_bytes * image.height;
  std::vector<std::uint8_t> out;
  out.reserve(40U + pixel_bytes + mask_bytes);
  put32(out, 40);                 // header size
  put32(out, image.width);        // width
  put32(out, image.height * 2U);  // height of colour and mask together
  put16(out, 1);                  // planes
  put16(out, 32);                 // bits per pixel
  put32(out, 0);                  // uncompressed
  put32(out, pixel_bytes + mask_bytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  // The test comes before the decrement, so the unsigned counter visits height - 1 down to 0 and
  // the loop ends without using a wrapped value.
  for (std::uint32_t row = image.height; row-- > 0;) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(row) * image.width + x) * 4U;
      // Source pixels are stored as RGBA, so red and blue swap places here.
      out.push_back(image.rgba[at + 2]);
      out.push_back(image.rgba[at + 1]);
      out.push_back(image.rgba[at + 0]);
      out.push_back(image.rgba[at + 3]);
    }
  }
  // A zero mask bit means the pixel is drawn, which leaves transparency entirely to the alpha
  // channel.
  out.insert(out.end(), mask_bytes, 0);
  return out;
}

}  // namespace

IconImage scale_icon(const IconImage& image, std::uint32_t size) {
  IconImage out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4U)};
  for (std::uint32_t y = 0; y < size; ++y) {
    const std::uint32_t top = y * image.height / size;
    // Source rows from `top` up to but not including `bottom` feed this target row: scaling 256 to
    // 48, row 1 covers rows 5 to 9. The maximum guarantees at least one row when the source is
    // smaller than the target, so pixels are repeated instead of averaging nothing.
    const std::uint32_t bottom = std::max(top + 1, (y + 1) * image.height / size);
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint32_t left = x * image.width / size;
      const std::uint32_t right = std::max(left + 1, (x + 1) * image.width / size);
      double red = 0;
      double green = 0;
      double blue = 0;
      double alpha = 0;
      for (std::uint32_t sy = top; sy < bottom; ++sy) {
        for (std::uint32_t sx = left; sx < right; ++sx) {
          const std::size_t at = (static_cast<std::size_t>(sy) * image.width + sx) * 4U;
          const double a = image.rgba[at + 3] / 255.0;
          // Colour is weighted by alpha and divided by the alpha sum later. An opaque red pixel
          // beside a fully transparent one gives pure red at alpha 128, not a darkened red.
          red += image.rgba[at + 0] * a;
          green += image.rgba[at + 1] * a;
          blue += image.rgba[at + 2] * a;
          alpha += a;
        }
      }
      const double count = static_cast<double>(bottom - top) * (right - left);
      const auto channel = [](double value) {
        // Adding 0.5 before the cast rounds to the nearest value; the clamp keeps 255.5 from
        // leaving the byte's range.
        return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
      };
      const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 4U;
      // Where every covered pixel is transparent there is no colour to recover and the division
      // would be by zero; the pixel keeps the zeros it was created with.
      if (alpha > 0) {
        out.rgba[at + 0] = channel(red / alpha);
        out.rgba[at + 1] = channel(green / alpha);
        out.rgba[at + 2] = channel(blue / alpha);
      }
      // Alpha is averaged over all covered pixels, transparent ones included, which is what
      // softens the edges.
      out.rgba[at + 3] = channel(alpha / count * 255.0);
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_ico(const IconImage& image, std::span<const std::uint32_t> sizes) {
  std::vector<std::vector<std::uint8_t>> entries;
  entries.reserve(sizes.size());
  for (const std::uint32_t size : sizes) {
    entries.push_back(bitmap_entry(scale_icon(image, size)));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(sizes.size()));
  // The first image starts after the 6-byte header and one 16-byte entry per size: with three
  // sizes, at byte 54.
  auto offset = static_cast<std::uint32_t>(6U + 16U * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::uint32_t size = sizes[i];
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(entries[i].size()));
    put32(out, offset);
    // Advances by the exact length of each image, so nothing may be inserted between the images
    // written below.
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& entry : entries) {
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

}  // namespace wickerloom
