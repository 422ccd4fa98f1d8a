// The font atlas: DejaVu Sans for text, Symbola for the symbols DejaVu lacks, one ImFont per pixel
// size a screen uses.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <expected>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_freetype.h>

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
// Sizes from 20 points up set titles, symbols and the product name, never user data: ASCII is
// enough there, and leaving out the rest of Latin-1 at the largest sizes halves the atlas.
constexpr float kTitlePoints = 20;
constexpr ImWchar kTitleRanges[] = {0x0020, 0x007E, 0x2022, 0x2022, 0x2026, 0x2026,
                                    0x2B07, 0x2B07, 0xFFFD, 0xFFFD, 0};
constexpr ImWchar kSymbolRanges[] = {0x23F3, 0x23F3, 0x2705, 0x2705, 0x274C, 0x274C, 0};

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

Result<FontAtlasFit> build_font_atlas(ImFontAtlas& atlas, float scale, int max_texture_size) {
  using namespace imgui_fonts;
  atlas.Clear();
  registry().erase(&atlas);
  // Debian's ImGui is built without IMGUI_ENABLE_FREETYPE; FreeType's hinting is what keeps the
  // small sizes crisp, so the builder is chosen here.
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;

  Result<GlyphRasteriser> rasteriser = GlyphRasteriser::open();
  if (!rasteriser) {
    return std::unexpected(std::move(rasteriser.error()));
  }

  std::vector<LoadedFont> loaded;
  const auto add = [&](float points, bool bold) -> Result<void> {
    const float size = pixels(points, scale);
    const std::span<const unsigned char> text_bytes =
        bold ? embedded_fonts::dejavu_sans_bold() : embedded_fonts::dejavu_sans();
    // The font bytes live in the program image for its whole run: the atlas reads them in place
    // instead of copying the file once per size.
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;
    std::snprintf(text.Name, sizeof(text.Name), "DejaVu Sans%s %gpt", bold ? " Bold" : "", points);
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(text_bytes.data()),
                                              static_cast<int>(text_bytes.size()), size, &text,
                                              points >= kTitlePoints ? kTitleRanges : kTextRanges);
    ImFontConfig symbols;
    symbols.FontDataOwnedByAtlas = false;
    symbols.MergeMode = true;
    const std::span<const unsigned char> symbol_bytes = embedded_fonts::symbola();
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(symbol_bytes.data()),
                               static_cast<int>(symbol_bytes.size()), size, &symbols,
                               kSymbolRanges);
    if (font == nullptr) {
      return fail("Failed to load the built-in fonts");
    }
    loaded.push_back({points, bold, font});
    // The symbols beyond U+FFFF cannot be merged like the others; they are drawn by hand.
    return rasteriser->add(atlas, *font, bold, size);
  };
  for (const float points : kPlainPoints) {
    if (auto added = add(points, false); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  for (const float points : kHeadingPoints) {
    if (auto added = add(points, true); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (!atlas.Build()) {
    return fail("Failed to build the font atlas");
  }
  rasteriser->copy_into(atlas);
  registry()[&atlas] = std::move(loaded);
  if (atlas.TexWidth > max_texture_size || atlas.TexHeight > max_texture_size) {
    return fail("The font atlas does not fit the renderer's largest texture");
  }
  return FontAtlasFit{scale, atlas.TexWidth, atlas.TexHeight};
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
