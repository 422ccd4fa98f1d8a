#include "gui/text_layout.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <string>
#include <vector>

#include <imgui.h>

namespace wickerloom {
namespace {

// Bytes in the UTF-8 sequence a lead byte starts; a stray continuation byte counts as one.
std::ptrdiff_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) {
    return 4;
  }
  if (lead >= 0xE0) {
    return 3;
  }
  if (lead >= 0xC0) {
    return 2;
  }
  return 1;
}

}  // namespace

std::vector<TextLine> lay_out(const ImFont& font, const std::string& text, float wrap_width) {
  std::vector<TextLine> lines;
  const char* const text_end = text.data() + text.size();
  const char* paragraph = text.data();
  while (true) {
    const char* paragraph_end = std::find(paragraph, text_end, '\n');
    const char* at = paragraph;
    do {
      const char* cut = paragraph_end;
      if (wrap_width > 0) {
        cut = font.CalcWordWrapPositionA(1.0f, at, paragraph_end, wrap_width);
        if (cut <= at && at < paragraph_end) {
          // Not even one character fits: it goes on a line of its own rather than looping.
          cut = at + utf8_length(static_cast<unsigned char>(*at));
          cut = std::min(cut, paragraph_end);
        }
      }
      const char* shown_end = cut;
      while (shown_end > at && shown_end[-1] == ' ') {
        --shown_end;
      }
      const float width = font.CalcTextSizeA(font.FontSize, FLT_MAX, 0, at, shown_end).x;
      lines.push_back({at, shown_end, width});
      at = cut;
      while (at < paragraph_end && *at == ' ') {
        ++at;
      }
    } while (at < paragraph_end);
    if (paragraph_end == text_end) {
      break;
    }
    paragraph = paragraph_end + 1;
  }
  return lines;
}

}  // namespace wickerloom
