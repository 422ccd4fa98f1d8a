// The font atlas: DejaVu Sans for text, Symbola for the symbols DejaVu lacks, one ImFont per pixel
// size a screen uses, on a texture the renderer accepts.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include "common/error.hpp"
#include "gui/embedded_fonts.hpp"
#include "gui/glyph_rasteriser.hpp"
#include "gui/imgui_fonts.hpp"
#include "gui/imgui_ui.hpp"

namespace wickerloom {
namespace imgui_fonts {
namespace {

// The ranges must outlive the atlas build, hence static storage. They match what the embedded
// copies were cut down to.
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2010, 0x205E, 0x2B07,
                                   0x2B07, 0xFFFD, 0xFFFD, 0};
constexpr ImWchar kSymbolRanges[] = {0x23F3, 0x23F3, 0x2705, 0x2705, 0x274C, 0x274C, 0};

// The step of the display scale tried when the one asked for does not fit: fine enough that
// little of the size is given up, coarse enough that the search takes a handful of builds.
constexpr float kScaleStep = 0.05f;
// The texture's width where the limit allows it: every scale up to 300 % packs into 1024 pixels
// square at this width, and wider only trades height for width. Where the limit is larger and the
// glyphs need more than it, the width doubles before the scale gives way.
constexpr int kWidestTexture = 1024;

// What one of kAtlasFonts takes from the font files: ranges for the text face and the symbol face
// merged into it, and the glyphs drawn by hand.
struct FontGlyphs {
  std::vector<ImWchar> text_ranges;
  std::vector<ImWchar> symbol_ranges;
  std::vector<AstralGlyph> astral;

  const ImWchar* text() const { return text_ranges.empty() ? kTextRanges : text_ranges.data(); }
  const ImWchar* symbols() const {
    return symbol_ranges.empty() ? kSymbolRanges : symbol_ranges.data();
  }
};

FontGlyphs glyphs_of(const AtlasFont& font) {
  FontGlyphs glyphs;
  if (font.characters.empty()) {
    glyphs.astral.assign(kAstralGlyphs.begin(), kAstralGlyphs.end());
    return glyphs;
  }
  // The text face must hold a glyph of its own for ImGui to set the font up (a title of symbols
  // alone has none), and a space costs no pixels.
  std::vector<ImWchar> codes{u' '};
  const std::string_view text = font.characters;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto astral = std::ranges::find_if(kAstralGlyphs, [&](const AstralGlyph& glyph) {
      return text.substr(at, glyph.utf8.size()) == glyph.utf8;
    });
    if (astral != kAstralGlyphs.end()) {
      if (std::ranges::find(glyphs.astral, astral->code_point, &AstralGlyph::code_point) ==
          glyphs.astral.end()) {
        glyphs.astral.push_back(*astral);
      }
      at += astral->utf8.size();
      continue;
    }
    unsigned int code = 0;
    const int length = ImTextCharFromUtf8(&code, text.data() + at, text.data() + text.size());
    codes.push_back(static_cast<ImWchar>(code));
    at += static_cast<std::size_t>(std::max(length, 1));
  }
  std::ranges::sort(codes);
  const auto [unique_end, _] = std::ranges::unique(codes);
  codes.erase(unique_end, codes.end());
  for (const ImWchar code : codes) {
    if (!glyphs.text_ranges.empty() && glyphs.text_ranges.back() + 1 == code) {
      glyphs.text_ranges.back() = code;
    } else {
      glyphs.text_ranges.insert(glyphs.text_ranges.end(), {code, code});
    }
  }
  glyphs.text_ranges.push_back(0);
  // The merge takes from the symbol face only what the text face lacks.
  glyphs.symbol_ranges = glyphs.text_ranges;
  return glyphs;
}

// Made once for every atlas: ImGui reads the ranges during the build and keeps pointers to them,
// and the window builds its atlas on a thread of its own.
const std::array<FontGlyphs, kAtlasFonts.size()>& atlas_glyphs() {
  static const std::array<FontGlyphs, kAtlasFonts.size()> glyphs = [] {
    std::array<FontGlyphs, kAtlasFonts.size()> made;
    std::ranges::transform(kAtlasFonts, made.begin(), glyphs_of);
    return made;
  }();
  return glyphs;
}

struct LoadedFont {
  float points;
  bool bold;
  ImFont* font;
};

// Which ImFont is which size, per atlas. ImGui keeps no label of its own that survives
// ClearInputData, and the window and the tests may build more than one atlas.
std::unordered_map<const ImFontAtlas*, std::vector<LoadedFont>>& registry() {
  static std::unordered_map<const ImFontAtlas*, std::vector<LoadedFont>> fonts;
  return fonts;
}

float points_of(TextSize size) {
  switch (size.kind) {
    case TextSize::Body:
      return kBodyPoints;
    case TextSize::Small:
      return kSmallPoints;
    case TextSize::Points:
      break;
  }
  return size.points;
}

}  // namespace

float pixels(float points, float scale) {
  return std::max(1.0f, std::round(points * scale));
}

ImFont* find(const ImFontAtlas& atlas, TextSize size, bool heading) {
  const auto found = registry().find(&atlas);
  if (found == registry().end() || found->second.empty()) {
    return nullptr;
  }
  const float points = points_of(size);
  const LoadedFont* best = nullptr;
  for (const LoadedFont& loaded : found->second) {
    if (loaded.points == points && loaded.bold == heading) {
      return loaded.font;
    }
    if (loaded.bold) {
      continue;
    }
    if (best == nullptr || std::abs(loaded.points - points) < std::abs(best->points - points)) {
      best = &loaded;
    }
  }
  return best->font;
}

}  // namespace imgui_fonts

namespace {

// Builds every one of kAtlasFonts at `scale` on a texture `width` pixels wide, as tall as the
// glyphs need (a power of two, which OpenGL 1.1 requires).
Result<void> build_at(ImFontAtlas& atlas, float scale, int width) {
  using namespace imgui_fonts;
  atlas.Clear();
  registry().erase(&atlas);
  // Debian's ImGui is built without IMGUI_ENABLE_FREETYPE; FreeType's hinting is what keeps the
  // small sizes crisp, so the builder is chosen here. It ignores oversampling, so the glyphs are
  // drawn once at their own size and nothing is spent on sub-pixel copies.
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;
  atlas.TexDesiredWidth = width;

  Result<GlyphRasteriser> rasteriser = GlyphRasteriser::open();
  if (!rasteriser) {
    return std::unexpected(std::move(rasteriser.error()));
  }

  std::vector<LoadedFont> loaded;
  for (std::size_t index = 0; index < kAtlasFonts.size(); ++index) {
    const AtlasFont& wanted = kAtlasFonts[index];
    const FontGlyphs& glyphs = atlas_glyphs()[index];
    const float size = pixels(wanted.points, scale);
    const std::span<const unsigned char> text_bytes =
        wanted.bold ? embedded_fonts::dejavu_sans_bold() : embedded_fonts::dejavu_sans();
    // The font bytes live in the program image for its whole run: the atlas reads them in place
    // instead of copying the file once per size.
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;
    std::snprintf(text.Name, sizeof(text.Name), "DejaVu Sans%s %gpt", wanted.bold ? " Bold" : "",
                  wanted.points);
    ImFont* font =
        atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(text_bytes.data()),
                                   static_cast<int>(text_bytes.size()), size, &text, glyphs.text());
    ImFontConfig symbols;
    symbols.FontDataOwnedByAtlas = false;
    symbols.MergeMode = true;
    const std::span<const unsigned char> symbol_bytes = embedded_fonts::symbola();
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(symbol_bytes.data()),
                               static_cast<int>(symbol_bytes.size()), size, &symbols,
                               glyphs.symbols());
    if (font == nullptr) {
      return fail("Failed to load the built-in fonts");
    }
    loaded.push_back({wanted.points, wanted.bold, font});
    // The symbols beyond U+FFFF cannot be merged like the others; they are drawn by hand.
    if (auto added = rasteriser->add(atlas, *font, wanted.bold, size, glyphs.astral); !added) {
      return added;
    }
  }
  if (!atlas.Build()) {
    return fail("Failed to build the font atlas");
  }
  rasteriser->copy_into(atlas);
  registry()[&atlas] = std::move(loaded);
  return {};
}

int largest_power_of_two_within(int limit) {
  int power = 1;
  while (power <= limit / 2) {
    power *= 2;
  }
  return power;
}

// The scale `steps` steps above `floor`, to the hundredth, so that it is logged as 2.65 and not
// as 2.6500001.
float step_scale(float floor, int steps) {
  return std::round((floor + static_cast<float>(steps) * imgui_fonts::kScaleStep) * 100) / 100;
}

// Builds the atlas at `scale` on the narrowest texture that keeps it within `max_texture_size`
// both ways; false when none does.
Result<bool> build_within(ImFontAtlas& atlas, float scale, int max_texture_size) {
  const int widest = largest_power_of_two_within(max_texture_size);
  // ImGui's packer cannot place a glyph wider than the texture, and does not say so: it would
  // write the glyph outside the pixels. No glyph is as wide as twice its font's size.
  const float largest_glyph = imgui_fonts::pixels(
      std::ranges::max(imgui_fonts::kAtlasFonts, {}, &imgui_fonts::AtlasFont::points).points,
      scale);
  for (int width = std::min(widest, imgui_fonts::kWidestTexture); width <= widest; width *= 2) {
    if (static_cast<float>(width) < 2 * largest_glyph) {
      continue;
    }
    if (Result<void> built = build_at(atlas, scale, width); !built) {
      return std::unexpected(std::move(built.error()));
    }
    if (atlas.TexHeight <= max_texture_size) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<FontAtlasFit> build_font_atlas(ImFontAtlas& atlas, float scale, int max_texture_size) {
  std::optional<float> built_at;
  const auto fits = [&](float trial) -> Result<bool> {
    built_at.reset();
    Result<bool> fitted = build_within(atlas, trial, max_texture_size);
    if (fitted && *fitted) {
      built_at = trial;
    }
    return fitted;
  };
  const auto fit = [&](float built) {
    return FontAtlasFit{built, atlas.TexWidth, atlas.TexHeight};
  };
  const auto give_up = [&] {
    atlas.Clear();
    imgui_fonts::registry().erase(&atlas);
    return fail("The graphics driver's largest texture (" + std::to_string(max_texture_size) +
                " pixels square) is too small for the launcher's text");
  };

  Result<bool> wanted = fits(scale);
  if (!wanted) {
    return std::unexpected(std::move(wanted.error()));
  }
  if (*wanted) {
    return fit(scale);
  }
  // Smaller text beats no text. The atlas grows with the scale, so the largest scale that fits is
  // found by bisection over steps of kScaleStep, from 100 % (or the scale asked for, if smaller).
  const float floor = std::min(scale, 1.0f);
  Result<bool> smallest = fits(floor);
  if (!smallest) {
    return std::unexpected(std::move(smallest.error()));
  }
  if (!*smallest) {
    return give_up();
  }
  int fitting = 0;
  // The allowance keeps 3.0, 40 steps above 1.0, from counting as 40.001 steps and so as 41.
  auto failing = static_cast<int>(std::ceil((scale - floor) / imgui_fonts::kScaleStep - 0.001f));
  while (failing - fitting > 1) {
    const int middle = (fitting + failing) / 2;
    Result<bool> fitted = fits(step_scale(floor, middle));
    if (!fitted) {
      return std::unexpected(std::move(fitted.error()));
    }
    (*fitted ? fitting : failing) = middle;
  }
  const float best = step_scale(floor, fitting);
  if (built_at != best) {
    Result<bool> rebuilt = fits(best);
    if (!rebuilt) {
      return std::unexpected(std::move(rebuilt.error()));
    }
    if (!*rebuilt) {
      return give_up();
    }
  }
  return fit(best);
}

void use_font_atlas(ImGuiIO& io) {
  io.FontDefault = imgui_fonts::find(*io.Fonts, TextSize::body(), false);
}

Result<FontAtlasFit> load_fonts(ImGuiIO& io, float scale, int max_texture_size) {
  Result<FontAtlasFit> built = build_font_atlas(*io.Fonts, scale, max_texture_size);
  if (built) {
    use_font_atlas(io);
  }
  return built;
}

void release_font_sources(ImGuiIO& io) {
  // The fonts are read in place from the program image, so this frees the per-size configuration
  // and the packer's rectangles rather than file copies; the glyphs and the texture stay.
  io.Fonts->ClearInputData();
}

}  // namespace wickerloom
