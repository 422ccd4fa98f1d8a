#pragma once

// How a label's text breaks into the lines it is drawn as.

#include <string>
#include <vector>

struct ImFont;

namespace wickerloom {

// One line of a laid-out text: the bytes it shows, trailing spaces left out, and their width in
// pixels at the font's own size.
struct TextLine {
  const char* begin;
  const char* end;
  float width;
};

// Splits `text` into lines at line breaks, and at word boundaries where a line would pass
// `wrap_width` pixels (no wrapping when it is not positive). The lines point into `text`.
std::vector<TextLine> lay_out(const ImFont& font, const std::string& text, float wrap_width);

}  // namespace wickerloom
