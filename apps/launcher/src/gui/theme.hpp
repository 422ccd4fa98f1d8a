#pragma once

// The theme as the widgets read it: the colours of text and links, and the font for each size of
// the type scale. apply_theme (imgui_ui.hpp) puts the rest of it into ImGui's style.

#include <imgui.h>

#include "screens/ui.hpp"

namespace wickerloom::theme {

// The colour a label is drawn in: its palette colour, else its tone in the theme.
ImVec4 text_colour(const LabelStyle& style);

// The colour of a link.
ImU32 link_colour();

// The font for a size of the type scale from the current atlas; ImGui's current font when the
// atlas was built without the launcher's fonts.
ImFont* font_for(TextSize size, bool heading);

}  // namespace wickerloom::theme
