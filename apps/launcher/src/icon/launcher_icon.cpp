#include "icon/launcher_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wickerloom {
namespace {

constexpr int kSize = 1024;
constexpr std::size_t kChannels = 4;

struct Rgba {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
  std::uint8_t a;
};

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBadge{30, 30, 40, 245};

std::uint8_t* pixel_at(std::vector<std::uint8_t>& rgba, int x, int y) {
  const auto index =
      (static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)) * kChannels;
  return rgba.data() + index;
}

void put(std::uint8_t* pixel, Rgba colour) {
  pixel[0] = colour.r;
  pixel[1] = colour.g;
  pixel[2] = colour.b;
  pixel[3] = colour.a;
}

// The icon has to come out the same on every machine, so each product and sum is its own
// statement: a conforming compiler may only contract multiply and add into an FMA within one
// expression, and the extra precision of an FMA could move a channel by one on some pixels.
std::uint8_t blend_channel(float t, float end, float start) {
  const float towards_end = t * end;
  const float from_start = (1.0f - t) * start;
  const float value = std::min(towards_end + from_start, 255.0f);
  return static_cast<std::uint8_t>(value);
}

bool inside_rounded_square(int x, int y) {
  if ((x >= 256 && x <= 767) || (y >= 256 && y <= 767)) {
    return true;
  }
  const float dx = static_cast<float>(x - (x < 256 ? 256 : 768));
  const float dy = static_cast<float>(y - (y < 256 ? 256 : 768));
  return dx * dx + dy * dy <= 65536.0f;
}

void paint_background(std::vector<std::uint8_t>& rgba) {
  for (int y = 0; y < kSize; ++y) {
    // On every row the inside pixels form one run, so the corner test only has to find its two
    // ends instead of running on every pixel.
    int begin = 0;
    while (begin < kSize && !inside_rounded_square(begin, y)) {
      ++begin;
    }
    int end = kSize;
    while (end > begin && !inside_rounded_square(end - 1, y)) {
      --end;
    }
    std::uint8_t* pixel = pixel_at(rgba, 0, y) + static_cast<std::size_t>(begin) * kChannels;
    for (int x = begin; x < end; ++x, pixel += kChannels) {
      const float t = std::min(static_cast<float>(x + y) / 2048.0f, 1.0f);
      put(pixel, {blend_channel(t, 109.0f, 139.0f), blend_channel(t, 40.0f, 92.0f),
                  blend_channel(t, 217.0f, 246.0f), 255});
    }
  }
}

bool on_microphone(int x, int y) {
  const float dx = static_cast<float>(x - 512);
  const float fy = static_cast<float>(y);
  const float dx2 = dx * dx;
  const float adx = std::fabs(dx);

  if (fy < 352.0f) {
    const float d = fy - 352.0f;
    const float r2 = d * d + dx2;
    if (r2 > 4096.0f && r2 <= 16384.0f) {
      return true;
    }
  } else if (fy <= 416.0f) {
    if (adx > 64.0f && adx <= 128.0f) {
      return true;
    }
  } else {
    const float d = fy - 416.0f;
    const float r2 = d * d + dx2;
    if (r2 > 4096.0f && r2 <= 16384.0f) {
      return true;
    }
  }

  if (fy >= 480.0f && fy <= 736.0f) {
    const float d = fy - 480.0f;
    const float distance = std::sqrt(d * d + dx2);
    if (distance >= 160.0f && distance <= 224.0f) {
      return true;
    }
  }
  if (fy >= 672.0f && fy <= 800.0f && adx <= 32.0f) {
    return true;
  }
  return fy >= 768.0f && fy <= 832.0f && adx <= 128.0f;
}

// Every microphone shape lies within 224 columns of the centre line (the outer radius of the
// holder arc) and between rows 224 (top of the capsule) and 832 (bottom of the base); no pixel
// outside that box can pass any of the tests, so the loops leave it out.
constexpr int kMicrophoneLeft = 288;
constexpr int kMicrophoneRight = 736;
constexpr int kMicrophoneTop = 224;
constexpr int kMicrophoneBottom = 832;

void paint_microphone(std::vector<std::uint8_t>& rgba) {
  for (int y = kMicrophoneTop; y <= kMicrophoneBottom; ++y) {
    for (int x = kMicrophoneLeft; x <= kMicrophoneRight; ++x) {
      std::uint8_t* pixel = pixel_at(rgba, x, y);
      // The microphone only shows where the background is, so the rounded corners stay clear.
      if (pixel[3] == 0 || !on_microphone(x, y)) {
        continue;
      }
      pixel[0] = 255;
      pixel[1] = 255;
      pixel[2] = 255;
    }
  }
}

constexpr int kBadgeCentre = 768;
constexpr int kBadgeRadiusSquared = 230 * 230;

bool in_badge(int x, int y) {
  const int dx = x - kBadgeCentre;
  const int dy = y - kBadgeCentre;
  return dx * dx + dy * dy <= kBadgeRadiusSquared;
}

void paint_badge(std::vector<std::uint8_t>& rgba) {
  for (int y = kSize / 2; y < kSize; ++y) {
    for (int x = kSize / 2; x < kSize; ++x) {
      if (in_badge(x, y)) {
        put(pixel_at(rgba, x, y), kBadge);
      }
    }
  }
}

// Half-width of the arrow head on row y. The float steps and their order are fixed so the
// truncated widths come out the same everywhere (110 at the top row down to 22 at the tip).
int arrow_head_half_width(int y) {
  float w = static_cast<float>(y - 793);
  w = w / -67.0f;
  w = w * 0.8f;
  w = w + 1.0f;
  w = w * 112.0f;
  return static_cast<int>(w);
}

// Half-width of the arrow on row y, or -1 on rows the arrow leaves empty.
int arrow_half_width(int y) {
  if (y >= 666 && y <= 793) {
    return 20;
  }
  if (y >= 794 && y <= 860) {
    return arrow_head_half_width(y);
  }
  if (y >= 891 && y <= 931) {
    return 89;
  }
  return -1;
}

void paint_arrow(std::vector<std::uint8_t>& rgba) {
  for (int y = kSize / 2; y < kSize; ++y) {
    const int half_width = arrow_half_width(y);
    if (half_width < 0) {
      continue;
    }
    for (int x = kSize / 2; x < kSize; ++x) {
      const int ex = x - kBadgeCentre;
      if ((ex < 0 ? -ex : ex) <= half_width && in_badge(x, y)) {
        put(pixel_at(rgba, x, y), kWhite);
      }
    }
  }
}

}  // namespace

IconImage create_launcher_icon() {
  // Zero-filled means fully transparent, which is what everything outside the shapes must be.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSize) * kSize * kChannels);
  paint_background(rgba);
  paint_microphone(rgba);
  paint_badge(rgba);
  paint_arrow(rgba);
  return IconImage{static_cast<std::uint32_t>(kSize), static_cast<std::uint32_t>(kSize),
                   std::move(rgba)};
}

}  // namespace wickerloom
