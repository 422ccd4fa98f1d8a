/*
 * Draws symbols outside ImGui's 16-bit character range with FreeType and puts them into a font
 * atlas as custom rectangles. Opening loads three faces from memory into one state object, which
 * also holds the queue of drawn glyphs. Adding renders each symbol, reserves a rectangle for it
 * and queues its coverage, because the rectangle has no position until the atlas is packed. The
 * final copy walks that queue and writes the pixels, so it has to follow the build. The queue
 * stores rectangle indices, which mean something only in the atlas that issued them.
 */
#include "gui/glyph_rasteriser.hpp"

#include <ft2build.h>
#include <imgui.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "gui/embedded_fonts.hpp"
#include "gui/imgui_fonts.hpp"

namespace wickerloom::imgui_fonts {
namespace {

// unique_ptr skips its deleter for a null handle, so a half-filled State can be destroyed without
// a check here.
struct LibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// FreeType reads the font from the given bytes without copying them, so they must outlive the
// returned handle. The name serves only the error message.
Result<FaceHandle> open_face(FT_Library library, std::span<const unsigned char> bytes,
                             const char* name) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) !=
      0) {
    return fail(std::string("Failed to open the built-in font ") + name);
  }
  return FaceHandle(face);
}

// The same size request ImGui's FreeType builder makes: ascender plus descender equals the pixel
// height. The hand-drawn symbols then match the ones ImGui merges from the same font.
void request_pixels(FT_Face face, float pixels) {
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  request.width = 0;
  // FreeType sizes are in 1/64 pixel, and the cast drops any fraction first: 15.0 becomes 960.
  request.height = static_cast<FT_Long>(pixels) * 64;
  FT_Request_Size(face, &request);
}

// Rounds a non-negative 26.6 value up to whole pixels: 833 gives 896 / 64 = 14, while 832, exactly
// 13 pixels, stays 13.
long ceil_26_6(FT_Pos value) {
  return (value + 63) / 64;
}

// One hand-drawn glyph waiting for its place in the atlas.
struct PendingGlyph {
  int rect = -1;
  int width = 0;
  int height = 0;
  // One byte per pixel, row by row with no padding, so pixel (x, y) is at y * width + x.
  std::vector<unsigned char> coverage;
};

}  // namespace

// The faces are declared after the library, so they are closed before it.
struct GlyphRasteriser::State {
  LibraryHandle library;
  FaceHandle regular;
  FaceHandle bold;
  FaceHandle symbols;
  std::vector<PendingGlyph> pending;
};

// These members are defined here because destroying the unique_ptr needs the complete State. A
// moved-from object holds a null state and must not be used for drawing or copying.
GlyphRasteriser::GlyphRasteriser(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlyphRasteriser::GlyphRasteriser(GlyphRasteriser&&) noexcept = default;
GlyphRasteriser& GlyphRasteriser::operator=(GlyphRasteriser&&) noexcept = default;
GlyphRasteriser::~GlyphRasteriser() = default;

Result<GlyphRasteriser> GlyphRasteriser::open() {
  auto state = std::make_unique<State>();
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    return fail("Failed to start the font rasteriser");
  }
  // Ownership passes to the state before any face is opened, so an early return below still
  // releases the library.
  state->library.reset(library);
  for (auto [bytes, face, name] :
       {std::tuple{embedded_fonts::dejavu_sans(), &state->regular, "DejaVu Sans"},
        std::tuple{embedded_fonts::dejavu_sans_bold(), &state->bold, "DejaVu Sans Bold"},
        std::tuple{embedded_fonts::symbola(), &state->symbols, "Symbola"}}) {
    Result<FaceHandle> opened = open_face(library, bytes, name);
    if (!opened) {
      return std::unexpected(std::move(opened.error()));
    }
    *face = std::move(*opened);
  }
  return GlyphRasteriser(std::move(state));
}

// On failure, symbols finished earlier in the call remain queued with their rectangles reserved.
Result<void> GlyphRasteriser::add(ImFontAtlas& atlas, ImFont& font, bool bold, float pixels,
                                  std::span<const AstralGlyph> glyphs) {
  const FT_Face text_face = bold ? state_->bold.get() : state_->regular.get();
  const FT_Face symbol_face = state_->symbols.get();
  // Custom glyphs are placed relative to the top of the line, so the baseline is where ImGui puts
  // it for the text face: its ascender rounded up.
  request_pixels(text_face, pixels);
  // The size metrics are scaled to the last request, hence the request just before this read.
  const long ascent = ceil_26_6(text_face->size->metrics.ascender);
  request_pixels(symbol_face, pixels);
  for (const AstralGlyph& astral : glyphs) {
    if (FT_Load_Char(symbol_face, astral.code_point, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) !=
            0 ||
        FT_Render_Glyph(symbol_face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return fail("Failed to draw a symbol of the built-in fonts");
    }
    const FT_GlyphSlot slot = symbol_face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The row copy below assumes one byte per pixel, which only the gray mode gives.
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      return fail("A symbol of the built-in fonts drew nothing");
    }
    PendingGlyph glyph;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.coverage.resize(static_cast<std::size_t>(glyph.width) *
                          static_cast<std::size_t>(glyph.height));
    for (int y = 0; y < glyph.height; ++y) {
      // Rows in FreeType's buffer are pitch bytes apart, which can exceed the width. The copy is
      // needed because the next load reuses the glyph slot.
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      std::copy_n(row, glyph.width,
                  glyph.coverage.begin() + static_cast<std::ptrdiff_t>(y) * glyph.width);
    }
    // bitmap_top counts upwards from the baseline while the offset counts down from the line top:
    // ascent 14 and top 12 start the bitmap 2 pixels down.
    const ImVec2 offset(static_cast<float>(slot->bitmap_left),
                        static_cast<float>(ascent - slot->bitmap_top));
    const float advance = std::round(static_cast<float>(slot->advance.x) / 64.0f);
    glyph.rect = atlas.AddCustomRectFontGlyph(&font, static_cast<ImWchar>(astral.stand_in),
                                              glyph.width, glyph.height, advance, offset);
    state_->pending.push_back(std::move(glyph));
  }
  return {};
}

void GlyphRasteriser::copy_into(ImFontAtlas& atlas) const {
  // The coverage goes into whichever pixel formats the atlas holds so far; the renderer converts
  // alpha to RGBA on upload.
  for (const PendingGlyph& glyph : state_->pending) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect);
    for (int y = 0; y < glyph.height; ++y) {
      for (int x = 0; x < glyph.width; ++x) {
        const unsigned char alpha = glyph.coverage[static_cast<std::size_t>(y * glyph.width + x)];
        // Counts pixels, not bytes, so one index fits both buffers: a rectangle at (10, 3) in a
        // 512-wide atlas puts its pixel (2, 1) at 4 * 512 + 12 = 2060.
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

}  // namespace wickerloom::imgui_fonts
