#pragma once

// What the font atlas holds, shared by the font loader, the widgets and their tests.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screens/ui.hpp"

struct ImFont;
struct ImFontAtlas;

namespace wickerloom::imgui_fonts {

// The body and small sizes of the type scale, in points.
inline constexpr float kBodyPoints = 15;
inline constexpr float kSmallPoints = 12;

// One ImFont of the atlas: a face at a size of the type scale, and the characters it holds.
struct AtlasFont {
  float points;
  bool bold;
  // Empty: every character the launcher can show, as the text sizes carry messages, file names
  // and folders. Otherwise exactly these characters (UTF-8): the largest sizes set only fixed
  // titles, symbols and the product name, and a glyph at 48 points takes sixteen times the
  // texture of one at 12.
  std::string_view characters;
};

// Every size and face a screen draws, and nothing more. The sizes from 20 points up hold the
// characters of the texts the screens set in them; a screen that sets new text there must add
// its characters here (the glyph tests name the ones missing).
inline constexpr std::array<AtlasFont, 9> kAtlasFonts{{
    {kSmallPoints, false, {}},
    {14, false, {}},
    {kBodyPoints, false, {}},
    {16, false, {}},
    {18, false, {}},
    {20, false,
     "Installation Error"
     "Remove WickerLoom"},
    {24, true,
     "Installing WickerLoom"
     "Updating WickerLoom"},
    {36, true, "WickerLoom"},
    {48, false,
     "\u274C"
     "\U0001F680"},
}};

// A character the 16-bit ImGui build cannot name: it is drawn from its own bitmap under a code
// point of the Private Use Area, and text is rewritten to use that code point.
struct AstralGlyph {
  std::string_view utf8;
  char32_t code_point;
  char16_t stand_in;
};
inline constexpr std::array<AstralGlyph, 3> kAstralGlyphs{{
    {glyph::kMagnifier, U'\U0001F50D', u'\uE001'},
    {glyph::kPackage, U'\U0001F4E6', u'\uE002'},
    {glyph::kRocket, U'\U0001F680', u'\uE003'},
}};

// The glyphs merged from a font file as they are.
inline constexpr std::array<char16_t, 5> kPlainGlyphs{u'\u23F3', u'\u2B07', u'\u2705', u'\u274C',
                                                      u'\u2022'};

// Pixels for a size in points at the display's scale; sizes stay whole pixels so text is sharp.
float pixels(float points, float scale);

// The font for a size of the type scale, from the atlas load_fonts built last. A heading size
// without a bold face falls back to the plain face; a size no screen uses falls back to the
// nearest one. Nothing when the atlas was never loaded.
ImFont* find(const ImFontAtlas& atlas, TextSize size, bool heading);

// `text` as ImGui is given it: the astral glyphs replaced by their stand-ins.
std::string imgui_text(std::string_view text);

}  // namespace wickerloom::imgui_fonts
