#pragma once

// Small builders for the styles the screens use. The style records leave the palette colour
// without a member initializer, so designated initializers that skip it would warn; building the
// records by assignment keeps each screen's call sites one line per widget.

#include "screens/ui.hpp"

namespace wickerloom::styles {

inline LabelStyle text(TextSize size, TextTone tone = TextTone::Default) {
  LabelStyle style;
  style.size = size;
  style.tone = tone;
  return style;
}

inline LabelStyle heading(TextSize size, TextTone tone = TextTone::Default) {
  LabelStyle style = text(size, tone);
  style.heading = true;
  return style;
}

inline LabelStyle coloured(Rgba colour, TextSize size = TextSize::body()) {
  LabelStyle style = text(size);
  style.colour = colour;
  return style;
}

inline LabelStyle tone(TextTone tone) {
  return text(TextSize::body(), tone);
}

inline ButtonStyle button(TextSize caption, float min_width = 0, float min_height = 0,
                          bool enabled = true) {
  ButtonStyle style;
  style.caption = caption;
  style.min_width = min_width;
  style.min_height = min_height;
  style.enabled = enabled;
  return style;
}

}  // namespace wickerloom::styles
