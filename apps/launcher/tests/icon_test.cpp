#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "icon/launcher_icon.hpp"

namespace wickerloom {
namespace {

struct Rgba {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
  std::uint8_t a;

  friend bool operator==(const Rgba&, const Rgba&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a}
               << ')';
  }
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBadge{30, 30, 40, 245};

struct PixelCase {
  std::uint32_t x;
  std::uint32_t y;
  Rgba colour;
};

// Drawing the icon takes a few milliseconds; one copy serves every test.
const IconImage& icon() {
  static const IconImage image = create_launcher_icon();
  return image;
}

Rgba pixel(const IconImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

void expect_pixels(const auto& cases) {
  const IconImage& image = icon();
  ASSERT_EQ(image.rgba.size(), std::size_t{1024} * 1024 * 4);
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pixel (" << c.x << ", " << c.y << ")");
    EXPECT_EQ(pixel(image, c.x, c.y), c.colour);
  }
}

TEST(LauncherIconTest, IsSquareRgbaOf1024Pixels) {
  const IconImage& image = icon();
  EXPECT_EQ(image.width, 1024u);
  EXPECT_EQ(image.height, 1024u);
  EXPECT_EQ(image.rgba.size(), 4194304u);
}

TEST(LauncherIconTest, SamplePixels) {
  constexpr std::array cases{
      PixelCase{0, 0, kClear},                    // outside the rounded corner
      PixelCase{1000, 1000, kClear},              // outside the corner, beyond the badge
      PixelCase{100, 100, {136, 86, 243, 255}},   // inside the corner arc
      PixelCase{512, 0, {131, 79, 238, 255}},     // top edge, middle
      PixelCase{512, 230, kWhite},                // top of the capsule outline
      PixelCase{512, 300, {127, 71, 234, 255}},   // hollow of the capsule
      PixelCase{400, 380, kWhite},                // left side of the capsule
      PixelCase{512, 600, {122, 63, 230, 255}},   // between capsule and holder arc
      PixelCase{512, 700, kWhite},                // stem
      PixelCase{700, 700, kBadge},                // badge
      PixelCase{768, 700, kWhite},                // arrow shaft
      PixelCase{768, 880, kBadge},                // gap between arrow head and bar
      PixelCase{768, 900, kWhite},                // bar
      PixelCase{1023, 512, {116, 53, 224, 255}},  // right edge, middle
  };
  expect_pixels(cases);
}

TEST(LauncherIconTest, RoundedCornersEndAtRadius256) {
  constexpr std::array cases{
      PixelCase{0, 256, {135, 85, 242, 255}},  // straight edge starts at row 256
      PixelCase{0, 255, kClear},
      PixelCase{75, 75, {136, 88, 243, 255}},  // 2 * 181^2 fits inside 256^2
      PixelCase{74, 74, kClear},
      PixelCase{949, 949, {111, 43, 219, 255}},
      PixelCase{950, 950, kClear},
      PixelCase{1023, 767, {112, 46, 220, 255}},
      PixelCase{767, 1023, {112, 46, 220, 255}},
  };
  expect_pixels(cases);
}

// Ring widths are half-open (above 64, up to 128) and the holder arc is closed on both radii;
// these pixels sit right on either side of each border.
TEST(LauncherIconTest, MicrophoneOutlineBorders) {
  constexpr std::array cases{
      PixelCase{512, 224, kWhite},  // upper end, radius 128
      PixelCase{512, 223, {128, 73, 235, 255}},
      PixelCase{512, 287, kWhite},  // upper end, radius 65
      PixelCase{512, 288, {127, 71, 234, 255}},
      PixelCase{384, 352, kWhite},  // sides, |dx| = 128
      PixelCase{383, 352, {128, 73, 235, 255}},
      PixelCase{447, 400, kWhite},  // sides, |dx| = 65
      PixelCase{448, 400, {126, 70, 233, 255}},
      PixelCase{576, 416, {124, 66, 231, 255}},  // last side row, |dx| = 64
      PixelCase{577, 416, kWhite},
      PixelCase{575, 417, {124, 66, 231, 255}},  // lower end starts on row 417
      PixelCase{576, 417, kWhite},
      PixelCase{512, 544, kWhite},  // lower end, radius 128
      PixelCase{512, 545, {123, 65, 231, 255}},
      PixelCase{672, 480, kWhite},  // holder arc, radius 160
      PixelCase{671, 480, {122, 62, 229, 255}},
      PixelCase{736, 480, kWhite},  // holder arc, radius 224
      PixelCase{737, 480, {121, 61, 228, 255}},
      PixelCase{672, 479, {122, 62, 229, 255}},  // the arc starts on row 480
  };
  expect_pixels(cases);
}

TEST(LauncherIconTest, MicrophoneStemAndBaseBorders) {
  constexpr std::array cases{
      PixelCase{480, 740, kWhite},  // stem, |dx| = 32
      PixelCase{479, 740, {121, 61, 228, 255}},
      PixelCase{384, 768, kWhite},  // base, |dx| = 128
      PixelCase{384, 767, {122, 62, 229, 255}},
      PixelCase{384, 832, kWhite},
      PixelCase{383, 832, {121, 61, 228, 255}},
      PixelCase{512, 833, {119, 57, 226, 255}},
  };
  expect_pixels(cases);
}

// The badge covers everything drawn before it inside radius 230, and the arrow's half-widths
// change row by row along the head.
TEST(LauncherIconTest, BadgeAndArrowBorders) {
  constexpr std::array cases{
      PixelCase{538, 768, kBadge},  // left end of the badge, over the microphone base
      PixelCase{768, 998, kBadge}, PixelCase{768, 999, {113, 47, 220, 255}},
      PixelCase{768, 665, kBadge},                               // shaft from row 666
      PixelCase{768, 666, kWhite}, PixelCase{788, 700, kWhite},  // shaft half-width 20
      PixelCase{789, 700, kBadge}, PixelCase{878, 794, kWhite},  // head half-width 110
      PixelCase{879, 794, kBadge}, PixelCase{870, 800, kWhite},  // 102
      PixelCase{871, 800, kBadge}, PixelCase{834, 827, kWhite},  // 66
      PixelCase{835, 827, kBadge}, PixelCase{803, 850, kWhite},  // 35
      PixelCase{804, 850, kBadge}, PixelCase{790, 860, kWhite},  // 22 at the tip
      PixelCase{791, 860, kBadge}, PixelCase{768, 861, kBadge},  // gap rows
      PixelCase{768, 890, kBadge}, PixelCase{768, 891, kWhite},  // bar, half-width 89
      PixelCase{857, 931, kWhite}, PixelCase{858, 931, kBadge},
      PixelCase{768, 932, kBadge},
  };
  expect_pixels(cases);
}

TEST(LauncherIconTest, UsesOnlyThreeAlphaLevels) {
  const IconImage& image = icon();
  std::array<std::size_t, 256> alpha_counts{};
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
    ++alpha_counts[image.rgba[i]];
  }
  EXPECT_EQ(alpha_counts[0], 56285u);
  EXPECT_EQ(alpha_counts[245], 144711u);
  EXPECT_EQ(alpha_counts[255], 847580u);
}

// A fingerprint of every byte, worked out independently of this code from the drawing rules with
// 32-bit float rounding after each step. It catches a single channel off by one anywhere; if the
// drawing is changed on purpose, check the new image by eye and then update the value.
TEST(LauncherIconTest, MatchesReferenceFingerprint) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint8_t byte : icon().rgba) {
    hash = (hash ^ byte) * 0x100000001b3u;
  }
  EXPECT_EQ(hash, 0xfcde36884158fb89u);
}

TEST(LauncherIconTest, DrawsTheSamePixelsEveryTime) {
  const IconImage again = create_launcher_icon();
  EXPECT_TRUE(again.rgba == icon().rgba);
}

}  // namespace
}  // namespace wickerloom
