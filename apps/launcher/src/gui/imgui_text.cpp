// Text as ImGui is given it: this build stores characters in 16 bits, so the symbols beyond U+FFFF
// are named by stand-ins from the Private Use Area, under which the atlas holds their glyphs.

#include <cstddef>
#include <string>
#include <string_view>

#include "gui/imgui_fonts.hpp"

namespace wickerloom::imgui_fonts {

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

}  // namespace wickerloom::imgui_fonts
