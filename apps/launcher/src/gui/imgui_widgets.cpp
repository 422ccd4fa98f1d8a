// The widgets of ImGuiUi: each is sized first, then drawn where the layout places it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_fonts.hpp"
#include "gui/imgui_ui.hpp"
#include "gui/text_layout.hpp"
#include "gui/theme.hpp"
#include "screens/ui.hpp"

namespace wickerloom {
namespace {

// Sizes here are in points; px() multiplies them by the display scale, so at scale 2 the spinner
// takes 48 pixels.
constexpr float kSpinnerPoints = 24;
constexpr float kSpinnerStrokePoints = 3;
// The height a separator takes up in the layout; the line drawn in the middle of it is much
// thinner.
constexpr float kSeparatorPoints = 6;
// Moving parts ask for a frame at this pace; the window loop redraws at it anyway while working.
constexpr std::chrono::milliseconds kAnimationFrame{50};
// The highlight that sweeps over a bar's filled part: its width and one crossing.
constexpr float kSweepPoints = 60;
constexpr double kSweepSeconds = 1.4;

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// The text is broken into lines before anything is placed, because place() needs the finished size
// to centre or right-align the label.
void ImGuiUi::label(std::string_view text, const LabelStyle& style) {
  const std::string shown = imgui_fonts::imgui_text(text);
  ImFont* font = theme::font_for(style.size, style.heading);
  const Region& region = current();

  // Columns wrap at their width; rows keep a label on one line unless the screen fixed a width
  // around them, where running past it would only be clipped.
  float wrap = 0;
  switch (region.kind) {
    case Region::Column:
    case Region::Centred:
      wrap = region.width;
      break;
    case Region::Row:
      if (region.width_set) {
        const float rest = remaining_width();
        // With less than about three characters' height left, wrapping would give a tall sliver of
        // text, so the label stays on one line. With a 16 pixel font, 40 pixels left is under 48
        // and gives no wrapping.
        wrap = rest >= 3 * font->FontSize ? rest : 0;
      }
      break;
    case Region::RightRow:
      break;
  }
  const bool centred = region.kind == Region::Centred;
  // The lines point into `shown`, so that string must stay alive and unchanged until the last one
  // is drawn.
  const std::vector<TextLine> lines = lay_out(*font, shown, wrap);
  float width = 0;
  for (const TextLine& line : lines) {
    width = std::max(width, line.width);
  }
  // lay_out returns at least one line even for empty text, so an empty label still takes up one
  // line's height.
  const float height = font->FontSize * static_cast<float>(lines.size());

  place(width, height);
  // Read after place() has moved the cursor and before Dummy advances it past the label.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  // Dummy has already reserved the space, so skipping the drawing of a label scrolled out of view
  // does not shift the layout.
  if (!ImGui::IsItemVisible()) {
    return;
  }
  const ImU32 colour = ImGui::ColorConvertFloat4ToU32(theme::text_colour(style));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = at.y;
  for (const TextLine& line : lines) {
    // Each line is centred within the widest one: in a block 100 pixels wide, a 60 pixel line
    // starts 20 pixels in. Rounding down keeps the glyphs on whole pixels.
    const float x = centred ? at.x + (width - line.width) / 2 : at.x;
    draw->AddText(font, font->FontSize, ImVec2(std::floor(x), y), colour, line.begin, line.end);
    y += font->FontSize;
  }
}

void ImGuiUi::spinner() {
  const float size = px(kSpinnerPoints);
  place(size, size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  request_repaint(kAnimationFrame);

  const float stroke = px(kSpinnerStrokePoints);
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  // The stroke straddles the radius, so the circle is drawn inside the reserved square: at scale 1
  // the radius is 12 - 3 = 9 and the outer edge lies at 10.5.
  const float radius = size / 2 - stroke;
  // One turn a second; the arc's length breathes so the motion reads as busy, not as a dial.
  const double time = ImGui::GetTime();
  // The remainder is taken in double, so the angle keeps its precision as a float however long the
  // program has run.
  const auto start = static_cast<float>(std::fmod(time * 2 * kPi, 2 * kPi));
  // The sine moves the arc between a quarter and three quarters of a circle (0.5 to 1.5 times pi).
  const auto sweep = static_cast<float>(kPi * (1.0 + 0.5 * std::sin(time * 2.0)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + sweep, 32);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, stroke);
}

void ImGuiUi::progress_bar(float fraction, const ProgressBarStyle& style) {
  // NaN is not below 1 nor above 0; it counts as nothing done.
  const float done = fraction >= 0 ? std::min(fraction, 1.0f) : 0.0f;
  const float width = style.width ? px(*style.width) : remaining_width();
  const float height = ImGui::GetFrameHeight();
  place(width, height);
  // ImGui reads a width of zero or less as a request for its own sizing, hence the minimum of one
  // pixel. The empty overlay text suppresses the percentage ImGui would otherwise draw itself.
  ImGui::ProgressBar(done, ImVec2(std::max(width, 1.0f), height), "");
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  // A bar still at zero keeps asking for frames too, although there is no filled part to sweep
  // yet; a full bar stops.
  if (style.animate && done < 1) {
    request_repaint(kAnimationFrame);
    const float fill_right = min.x + (max.x - min.x) * done;
    if (fill_right > min.x) {
      const float sweep = px(kSweepPoints);
      const auto phase =
          static_cast<float>(std::fmod(ImGui::GetTime(), kSweepSeconds) / kSweepSeconds);
      // The highlight starts just outside the left edge and ends just past the filled part. With
      // 200 pixels filled and a 60 pixel highlight it travels from -60 to 200, so a crossing takes
      // the same time whatever the fill.
      const float left = min.x - sweep + phase * (fill_right - min.x + sweep);
      const ImU32 clear = IM_COL32(255, 255, 255, 0);
      const ImU32 shine = IM_COL32(255, 255, 255, 70);
      // Cuts the highlight to the filled part; `true` also intersects with the clip already in
      // force, so a surrounding scroll area still hides what lies outside it.
      draw->PushClipRect(min, ImVec2(fill_right, max.y), true);
      // Colours go clockwise from the top left: this half fades in from left to right, the next
      // fades out.
      draw->AddRectFilledMultiColor(ImVec2(left, min.y), ImVec2(left + sweep / 2, max.y), clear,
                                    shine, shine, clear);
      draw->AddRectFilledMultiColor(ImVec2(left + sweep / 2, min.y), ImVec2(left + sweep, max.y),
                                    shine, clear, clear, shine);
      draw->PopClipRect();
    }
  }
  if (style.show_percentage) {
    // The cast rounds down, so 0.999 shows 99% and unfinished work does not read as 100%.
    const std::string text = std::to_string(static_cast<int>(done * 100)) + "%";
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    draw->AddText(
        ImVec2(std::floor((min.x + max.x - size.x) / 2), std::floor((min.y + max.y - size.y) / 2)),
        ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  }
}

void ImGuiUi::separator() {
  const float width = remaining_width();
  const float height = px(kSeparatorPoints);
  place(width, height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  // A whole-pixel position, with a whole-pixel thickness below (1 at scale 1.5, 2 at scale 2),
  // keeps the line crisp.
  const float y = std::floor(at.y + height / 2);
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                      ImGui::GetColorU32(ImGuiCol_Separator),
                                      std::max(1.0f, std::floor(scale_)));
}

bool ImGuiUi::button(std::string_view caption, const ButtonStyle& style) {
  const std::string shown = imgui_fonts::imgui_text(caption);
  // Pushed before measuring, since CalcTextSize uses the current font and Button must draw with
  // the same one.
  ImGui::PushFont(theme::font_for(style.caption, false));
  const ImGuiStyle& theme = ImGui::GetStyle();
  // `true` leaves out anything from "##" on, which Button does not draw but which still counts
  // towards its identifier.
  const ImVec2 text = ImGui::CalcTextSize(shown.c_str(), nullptr, true);
  const ImVec2 size(std::max(text.x + 2 * theme.FramePadding.x, px(style.min_width)),
                    std::max(text.y + 2 * theme.FramePadding.y, px(style.min_height)));
  place(size.x, size.y);
  // Must compute the same identifier as Button does below, so it needs the same text and the same
  // ID stack.
  const bool keyed = keyboard_item(ImGui::GetID(shown.c_str()), style.enabled);
  ImGui::BeginDisabled(!style.enabled);
  const bool clicked = ImGui::Button(shown.c_str(), size);
  ImGui::EndDisabled();
  ImGui::PopFont();
  return (clicked || keyed) && style.enabled;
}

void ImGuiUi::check_box(std::string_view caption, bool& checked) {
  const std::string shown = imgui_fonts::imgui_text(caption);
  const ImVec2 text = ImGui::CalcTextSize(shown.c_str(), nullptr, true);
  const float box = ImGui::GetFrameHeight();
  // Mirrors how Checkbox sizes itself: the box, then the inner spacing and caption only when there
  // is a visible caption.
  const float width = text.x > 0 ? box + ImGui::GetStyle().ItemInnerSpacing.x + text.x : box;
  place(width, box);
  // Enter belongs to buttons; on a box only Space toggles, as in a Windows dialog.
  if (keyboard_item(ImGui::GetID(shown.c_str()), true) &&
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false)) {
    // Toggled before Checkbox is drawn, so this frame already shows the new state.
    checked = !checked;
  }
  ImGui::Checkbox(shown.c_str(), &checked);
}

bool ImGuiUi::link(std::string_view text) {
  const std::string shown = imgui_fonts::imgui_text(text);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str());
  // InvisibleButton asserts on a zero size, which empty text would give.
  const ImVec2 size(std::max(text_size.x, 1.0f), std::max(text_size.y, 1.0f));
  place(size.x, size.y);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Every link uses the same inner name, so its text tells them apart. The identifier has to be
  // taken before PopID to match the button's.
  ImGui::PushID(shown.c_str());
  const ImGuiID id = ImGui::GetID("link");
  const bool keyed = keyboard_item(id, true);
  const bool clicked = ImGui::InvisibleButton("link", size);
  ImGui::PopID();
  // Refers to the last submitted item, so it must be asked before another one follows.
  const bool hovered = ImGui::IsItemHovered();
  // An invisible button draws nothing, its focus mark included.
  ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), id);
  const ImU32 colour = theme::link_colour();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(at, colour, shown.c_str());
  if (hovered) {
    const float y = std::floor(at.y + text_size.y - 1);
    draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + text_size.x, y), colour,
                  std::max(1.0f, std::floor(scale_)));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked || keyed;
}

}  // namespace wickerloom
