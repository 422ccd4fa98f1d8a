// The font atlas: DejaVu Sans for text, Symbola for the symbols DejaVu lacks, one ImFont per pixel
// size a screen uses, and the three symbols beyond U+FFFF drawn into the atlas by hand because
// this ImGui build stores characters in 16 bits.

#include <ft2build.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "gui/embedded_fonts.hpp"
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

struct FreeTypeLibrary {
  FT_Library library = nullptr;
  FreeTypeLibrary() = default;
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  ~FreeTypeLibrary() {
    if (library != nullptr) {
      FT_Done_FreeType(library);
    }
  }
};

struct FreeTypeFace {
  FT_Face face = nullptr;
  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
  }
};

Result<void> open_face(FT_Library library, std::span<const unsigned char> bytes, FreeTypeFace& out,
                       const char* name) {
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &out.face) !=
      0) {
    return fail(std::string("Failed to open the built-in font ") + name);
  }
  return {};
}

// The same size request ImGui's FreeType builder makes: ascender plus descender equals the pixel
// height. The hand-drawn symbols then match the ones ImGui merges from the same font.
void request_pixels(FT_Face face, float pixels) {
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  request.width = 0;
  request.height = static_cast<FT_Long>(pixels) * 64;
  FT_Request_Size(face, &request);
}

long ceil_26_6(FT_Pos value) {
  return (value + 63) / 64;
}

// One hand-drawn glyph waiting for its place in the atlas.
struct PendingGlyph {
  int rect = -1;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> coverage;
};

Result<void> add_astral_glyphs(ImFontAtlas& atlas, ImFont& font, FT_Face text_face,
                               FT_Face symbol_face, float pixels,
                               std::vector<PendingGlyph>& pending) {
  // Custom glyphs are placed relative to the top of the line, so the baseline is where ImGui puts
  // it for the text face: its ascender rounded up.
  request_pixels(text_face, pixels);
  const long ascent = ceil_26_6(text_face->size->metrics.ascender);
  request_pixels(symbol_face, pixels);
  for (const AstralGlyph& astral : kAstralGlyphs) {
    if (FT_Load_Char(symbol_face, astral.code_point, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) !=
            0 ||
        FT_Render_Glyph(symbol_face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return fail("Failed to draw a symbol of the built-in fonts");
    }
    const FT_GlyphSlot slot = symbol_face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      return fail("A symbol of the built-in fonts drew nothing");
    }
    PendingGlyph glyph;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.coverage.resize(static_cast<std::size_t>(glyph.width) *
                          static_cast<std::size_t>(glyph.height));
    for (int y = 0; y < glyph.height; ++y) {
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      std::copy_n(row, glyph.width,
                  glyph.coverage.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width);
    }
    const ImVec2 offset(static_cast<float>(slot->bitmap_left),
                        static_cast<float>(ascent - slot->bitmap_top));
    const float advance = std::round(static_cast<float>(slot->advance.x) / 64.0f);
    glyph.rect = atlas.AddCustomRectFontGlyph(&font, static_cast<ImWchar>(astral.stand_in),
                                              glyph.width, glyph.height, advance, offset);
    pending.push_back(std::move(glyph));
  }
  return {};
}

// After Build(): the hand-drawn coverage goes where the packer put each rectangle, in whichever
// pixel formats the atlas holds so far (the renderer converts alpha to RGBA on upload).
void copy_pending(ImFontAtlas& atlas, const std::vector<PendingGlyph>& pending) {
  for (const PendingGlyph& glyph : pending) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect);
    for (int y = 0; y < glyph.height; ++y) {
      for (int x = 0; x < glyph.width; ++x) {
        const unsigned char alpha = glyph.coverage[static_cast<std::size_t>(y * glyph.width + x)];
        const std::size_t at =
            static_cast<std::size_t>((rect->Y + y) * atlas.TexWidth + rect->X + x);
        if (atlas.TexPixelsAlpha8 != nullptr) {
          atlas.TexPixelsAlpha8[at] = alpha;
        }
        if (atlas.TexPixelsRGBA32 != nullptr) {
          atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, alpha);
        }
      }
    }
  }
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

std::string imgui_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const AstralGlyph& astral : kAstralGlyphs) {
      if (text.substr(at, astral.utf8.size()) == astral.utf8) {
        // A Private Use Area code point is three bytes of UTF-8: 1110xxxx 10xxxxxx 10xxxxxx.
        const auto code = static_cast<unsigned>(astral.stand_in);
        out.push_back(static_cast<char>(0xE0u | (code >> 12)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
        at += astral.utf8.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(text[at]);
      ++at;
    }
  }
  return out;
}

}  // namespace imgui_fonts

Result<void> load_fonts(ImGuiIO& io, float scale) {
  using namespace imgui_fonts;
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();
  registry().erase(&atlas);
  // Debian's ImGui is built without IMGUI_ENABLE_FREETYPE; FreeType's hinting is what keeps the
  // small sizes crisp, so the builder is chosen here.
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;

  FreeTypeLibrary library;
  if (FT_Init_FreeType(&library.library) != 0) {
    return fail("Failed to start the font rasteriser");
  }
  FreeTypeFace regular_face;
  FreeTypeFace bold_face;
  FreeTypeFace symbol_face;
  for (auto [bytes, face, name] :
       {std::tuple{embedded_fonts::dejavu_sans(), &regular_face, "DejaVu Sans"},
        std::tuple{embedded_fonts::dejavu_sans_bold(), &bold_face, "DejaVu Sans Bold"},
        std::tuple{embedded_fonts::symbola(), &symbol_face, "Symbola"}}) {
    if (auto opened = open_face(library.library, bytes, *face, name); !opened) {
      return opened;
    }
  }

  std::vector<LoadedFont> loaded;
  std::vector<PendingGlyph> pending;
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
    return add_astral_glyphs(atlas, *font, bold ? bold_face.face : regular_face.face,
                             symbol_face.face, size, pending);
  };
  for (const float points : kPlainPoints) {
    if (auto added = add(points, false); !added) {
      return added;
    }
  }
  for (const float points : kHeadingPoints) {
    if (auto added = add(points, true); !added) {
      return added;
    }
  }
  if (!atlas.Build()) {
    return fail("Failed to build the font atlas");
  }
  copy_pending(atlas, pending);
  registry()[&atlas] = std::move(loaded);
  io.FontDefault = find(atlas, TextSize::body(), false);
  return {};
}

void release_font_sources(ImGuiIO& io) {
  // The fonts are read in place from the program image, so this frees the per-size configuration
  // and the packer's rectangles rather than file copies; the glyphs and the texture stay.
  io.Fonts->ClearInputData();
}

}  // namespace wickerloom
