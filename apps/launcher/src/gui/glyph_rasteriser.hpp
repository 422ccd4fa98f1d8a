#pragma once

// The symbols beyond U+FFFF (imgui_fonts::kAstralGlyphs), which this ImGui build stores no glyphs
// for because its characters are 16 bits: FreeType draws them from the built-in Symbola, and they
// go into the atlas by hand under their stand-in code points.

#include <memory>
#include <span>

#include "common/error.hpp"
#include "gui/imgui_fonts.hpp"

struct ImFont;
struct ImFontAtlas;

namespace wickerloom::imgui_fonts {

class GlyphRasteriser {
 public:
  // Opens the built-in fonts with FreeType.
  static Result<GlyphRasteriser> open();

  GlyphRasteriser(GlyphRasteriser&&) noexcept;
  GlyphRasteriser& operator=(GlyphRasteriser&&) noexcept;
  ~GlyphRasteriser();

  // Draws `glyphs` at `pixels` for `font`, on the baseline of DejaVu Sans (Bold when `bold`), and
  // reserves a rectangle of `atlas` for each. Before the atlas is built.
  Result<void> add(ImFontAtlas& atlas, ImFont& font, bool bold, float pixels,
                   std::span<const AstralGlyph> glyphs);
  // Copies the glyphs drawn so far to where the packer put their rectangles. After the atlas is
  // built, before the renderer uploads it.
  void copy_into(ImFontAtlas& atlas) const;

 private:
  struct State;
  explicit GlyphRasteriser(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace wickerloom::imgui_fonts
