#include "gui/theme.hpp"

#include <imgui.h>

#include "gui/imgui_fonts.hpp"
#include "gui/imgui_ui.hpp"
#include "screens/ui.hpp"

namespace wickerloom {
namespace {

ImVec4 to_colour(Rgba colour) {
  return {static_cast<float>(colour.r) / 255.0f, static_cast<float>(colour.g) / 255.0f,
          static_cast<float>(colour.b) / 255.0f, static_cast<float>(colour.a) / 255.0f};
}

}  // namespace

void apply_theme(float scale) {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  // A calmer body text than the dark theme's pure white leaves room for a brighter strong tone.
  style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
  style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.55f, 0.55f, 1.0f);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.ChildRounding = 4;
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.ScrollbarRounding = 4;
  style.FramePadding = ImVec2(8, 4);
  // The screens space their widgets vertically with explicit spacers and nothing else. Any gap
  // of ImGui's own would come on top of every one of them, and the agreement screen, whose
  // spacers, text area and button already fill the window, would no longer fit it.
  style.ItemSpacing = ImVec2(8, 0);
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
}

namespace theme {

ImVec4 text_colour(const LabelStyle& style) {
  if (style.colour) {
    return to_colour(*style.colour);
  }
  switch (style.tone) {
    case TextTone::Strong:
      // The theme's body text is a soft grey, so full white reads as emphasis.
      return {1, 1, 1, 1};
    case TextTone::Weak:
      return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    case TextTone::Default:
      break;
  }
  return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

ImU32 link_colour() {
  // The theme's highlight blue, the colour its own widgets use for "this responds to a click".
  return ImGui::GetColorU32(ImGuiCol_ButtonHovered);
}

ImFont* font_for(TextSize size, bool heading) {
  ImFont* font = imgui_fonts::find(*ImGui::GetIO().Fonts, size, heading);
  return font != nullptr ? font : ImGui::GetFont();
}

}  // namespace theme
}  // namespace wickerloom
