#include "gui/imgui_ui.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_fonts.hpp"
#include "screens/ui.hpp"

namespace wickerloom {
namespace {

constexpr float kSpinnerPoints = 24;
constexpr float kSpinnerStrokePoints = 3;
constexpr float kSeparatorPoints = 6;
// A scroll area squeezed to fit the window keeps at least this much: about three lines.
constexpr float kScrollLeastPoints = 60;
// Moving parts ask for a frame at this pace; the window loop redraws at it anyway while working.
constexpr std::chrono::milliseconds kAnimationFrame{50};
// The highlight that sweeps over a bar's filled part: its width and one crossing.
constexpr float kSweepPoints = 60;
constexpr double kSweepSeconds = 1.4;

ImVec4 to_colour(Rgba colour) {
  return {static_cast<float>(colour.r) / 255.0f, static_cast<float>(colour.g) / 255.0f,
          static_cast<float>(colour.b) / 255.0f, static_cast<float>(colour.a) / 255.0f};
}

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

ImFont* font_for(TextSize size, bool heading) {
  ImFont* font = imgui_fonts::find(*ImGui::GetIO().Fonts, size, heading);
  return font != nullptr ? font : ImGui::GetFont();
}

constexpr double kPi = 3.14159265358979323846;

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

struct Line {
  const char* begin;
  const char* end;
  float width;
};

// Splits text into the lines it is drawn as: at line breaks, and at word boundaries where a line
// would pass `wrap_width` (no wrapping when it is not positive).
std::vector<Line> lay_out(const ImFont& font, const std::string& text, float wrap_width) {
  std::vector<Line> lines;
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

void ImGuiUi::draw(const std::function<void(ImGuiUi&)>& screen) {
  // Nothing of a window's own furniture. The panel keeps its scroll bar for a screen that cannot
  // be fitted to the window (see vertical_scroll), so its last widget can still be reached.
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##central_panel", nullptr, kPanel);
  begin_frame();
  screen(*this);
  ImGui::End();
}

void ImGuiUi::begin_frame() {
  repaint_.reset();
  next_region_ = 0;
  regions_.clear();
  // ImGui's own measure of last frame's content, trailing spacers included, against the room the
  // panel has: the very figures by which it decides to show a scroll bar. Widget edges alone
  // would leave a bottom spacer hanging past the window, and the panel would scroll by that much.
  const ImGuiWindow* host = ImGui::GetCurrentWindow();
  overflow_ =
      host->ContentSize.y > 0 ? host->ContentSize.y - host->ContentRegionRect.GetHeight() : 0;
  scroll_fitted_ = false;
  current();
}

// A top-down column filling what ImGui's current window has left, from where its cursor stands.
ImGuiUi::Region ImGuiUi::column_at_cursor() {
  Region column;
  column.kind = Region::Column;
  column.left = ImGui::GetCursorScreenPos().x;
  column.top = ImGui::GetCursorScreenPos().y;
  column.width = ImGui::GetContentRegionAvail().x;
  return column;
}

ImGuiUi::Region& ImGuiUi::current() {
  if (regions_.empty()) {
    // The host panel: top-down, left-aligned, as wide as the panel's content area.
    regions_.push_back(column_at_cursor());
  }
  return regions_.back();
}

float ImGuiUi::remaining_width() {
  const Region& region = current();
  switch (region.kind) {
    case Region::Row: {
      const float next =
          region.empty ? region.left : ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
      return std::max(0.0f, region.left + region.width - next);
    }
    case Region::RightRow:
      return std::max(0.0f, region.right_edge - region.left);
    case Region::Column:
    case Region::Centred:
      break;
  }
  return std::max(0.0f, region.width);
}

unsigned ImGuiUi::next_id() {
  ImGui::PushID(static_cast<int>(next_region_++));
  const ImGuiID id = ImGui::GetID("region");
  ImGui::PopID();
  return id;
}

namespace {

// Moving the cursor down inside a line leaves ImGui's idea of the line's height in place, and the
// next item would be counted as that much taller: a row would grow by a line every frame. Each
// child placed in a row starts a fresh line of its own height.
void start_line_here() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CurrLineSize.y = 0;
  window->DC.CurrLineTextBaseOffset = 0;
}

}  // namespace

void ImGuiUi::place(float width, float height) {
  Region& region = current();
  const ImGuiStyle& style = ImGui::GetStyle();
  switch (region.kind) {
    case Region::Column:
      break;
    case Region::Centred: {
      ImVec2 at = ImGui::GetCursorScreenPos();
      at.x = region.left + std::max(0.0f, (region.width - width) / 2);
      ImGui::SetCursorScreenPos(at);
      break;
    }
    case Region::Row: {
      if (!region.empty) {
        ImGui::SameLine(0, style.ItemSpacing.x);
      }
      ImVec2 at = ImGui::GetCursorScreenPos();
      at.y = region.top + std::max(0.0f, (region.last_height - height) / 2);
      ImGui::SetCursorScreenPos(at);
      start_line_here();
      break;
    }
    case Region::RightRow: {
      const float left = region.right_edge - width;
      ImGui::SetCursorScreenPos(
          ImVec2(left, region.top + std::max(0.0f, (region.last_height - height) / 2)));
      start_line_here();
      region.right_edge = left - style.ItemSpacing.x;
      break;
    }
  }
  region.empty = false;
  region.tallest = std::max(region.tallest, height);
}

void ImGuiUi::measure(unsigned id, const std::function<void()>& content) {
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  const ImVec2 size = ImGui::GetItemRectSize();
  remember(id, Size{size.x, size.y});
}

void ImGuiUi::remember(unsigned id, Size size) {
  const auto last = last_sizes_.find(id);
  // A region placed by a stale size is drawn in the wrong place until the next frame, and an idle
  // window would wait for input before drawing one: ask for it now.
  if (last == last_sizes_.end() || std::abs(last->second.width - size.width) > 0.5f ||
      std::abs(last->second.height - size.height) > 0.5f) {
    request_repaint(std::chrono::milliseconds(0));
  }
  last_sizes_[id] = size;
}

void ImGuiUi::open_region(Region::Kind kind, const std::function<void()>& content) {
  const unsigned id = next_id();
  const auto last = last_sizes_.find(id);
  const Size size = last != last_sizes_.end() ? last->second : Size{};
  const Region parent = current();

  Region region;
  region.kind = kind;
  region.width_set = parent.width_set;
  if (kind == Region::RightRow) {
    // It takes the rest of the enclosing row and shares its line.
    if (!parent.empty) {
      ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x);
    }
    current().empty = false;
    const bool in_row = parent.kind == Region::Row || parent.kind == Region::RightRow;
    ImVec2 at = ImGui::GetCursorScreenPos();
    if (in_row) {
      at.y = parent.top;
      ImGui::SetCursorScreenPos(at);
      start_line_here();
    }
    region.left = at.x;
    region.top = at.y;
    region.width = std::max(0.0f, parent.left + parent.width - at.x);
    region.right_edge = at.x + region.width;
    region.last_height = in_row ? parent.last_height : size.height;
  } else {
    // Placed by last frame's size, but counted in the parent's height by this frame's.
    const float tallest_before = current().tallest;
    place(size.width, size.height);
    current().tallest = tallest_before;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    region.left = at.x;
    region.top = at.y;
    region.width = std::max(0.0f, parent.left + parent.width - at.x);
    region.last_height = size.height;
  }

  ImGui::PushID(static_cast<int>(id));
  regions_.push_back(region);
  ImGui::BeginGroup();
  content();
  const float tallest = regions_.back().tallest;
  regions_.pop_back();
  ImGui::EndGroup();
  ImGui::PopID();
  const ImVec2 measured = ImGui::GetItemRectSize();
  const bool is_row = kind == Region::Row || kind == Region::RightRow;
  const Size now{measured.x, is_row ? tallest : measured.y};
  remember(id, now);
  current().tallest = std::max(current().tallest, now.height);
}

void ImGuiUi::centred_column(const std::function<void()>& content) {
  open_region(Region::Centred, content);
}

void ImGuiUi::plain_column(const std::function<void()>& content) {
  open_region(Region::Column, content);
}

void ImGuiUi::row(const std::function<void()>& content) {
  open_region(Region::Row, content);
}

void ImGuiUi::right_aligned_row(const std::function<void()>& content) {
  open_region(Region::RightRow, content);
}

void ImGuiUi::vertical_scroll(float max_height, const std::function<void()>& content) {
  const unsigned id = next_id();
  const auto last = last_sizes_.find(id);
  const ImGuiStyle& style = ImGui::GetStyle();

  // The area mirrors its left inset on the right, so a padded block keeps equal margins.
  const float available = remaining_width();
  const Region& root = regions_.front();
  float width = available;
  if (current().kind != Region::RightRow) {
    const float inset = std::max(0.0f, current().left - root.left);
    if (available - inset >= available / 2) {
      width = available - inset;
    }
  }
  // Shrinks to what the content measured last frame; the first frame takes the maximum.
  float height = px(max_height);
  if (last != last_sizes_.end()) {
    height = std::min(height, last->second.height + 2 * style.WindowPadding.y);
  }
  // The panel should not scroll: when the screen is taller than the window, the first scroll area
  // gives up the excess, down to a few lines, so everything after it stays inside the window.
  // Only a screen that still does not fit then (much larger fonts) leaves the panel a scroll bar.
  // Measured against last frame, it settles within a few frames.
  if (!scroll_fitted_) {
    scroll_fitted_ = true;
    const auto previous = scroll_heights_.find(id);
    if (previous != scroll_heights_.end()) {
      const float least = std::min(height, px(kScrollLeastPoints));
      height = std::clamp(previous->second - overflow_, least, height);
    }
  }
  height = std::max(height, 1.0f);
  if (const auto previous = scroll_heights_.find(id);
      previous != scroll_heights_.end() && std::abs(previous->second - height) > 0.5f) {
    request_repaint(std::chrono::milliseconds(0));
  }
  scroll_heights_[id] = height;
  place(width, height);

  if (ImGui::BeginChild(id, ImVec2(width, height), true)) {
    regions_.push_back(column_at_cursor());
    measure(id, content);
    regions_.pop_back();
  }
  ImGui::EndChild();
}

void ImGuiUi::spacer(float points) {
  const float length = std::max(0.0f, px(points));
  const Region& region = current();
  if (region.kind == Region::Row || region.kind == Region::RightRow) {
    place(length, 0);
    ImGui::Dummy(ImVec2(length, 0));
    return;
  }
  // The item spacing that follows every item is part of the gap, so the gap is the length asked.
  ImGui::Dummy(ImVec2(0, std::max(0.0f, length - ImGui::GetStyle().ItemSpacing.y)));
}

float ImGuiUi::available_width() {
  return remaining_width() / scale_;
}

void ImGuiUi::set_width(float points) {
  Region& region = current();
  region.width = std::max(0.0f, px(points));
  region.width_set = true;
}

void ImGuiUi::label(std::string_view text, const LabelStyle& style) {
  const std::string shown = imgui_fonts::imgui_text(text);
  ImFont* font = font_for(style.size, style.heading);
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
        wrap = rest >= 3 * font->FontSize ? rest : 0;
      }
      break;
    case Region::RightRow:
      break;
  }
  const bool centred = region.kind == Region::Centred;
  const std::vector<Line> lines = lay_out(*font, shown, wrap);
  float width = 0;
  for (const Line& line : lines) {
    width = std::max(width, line.width);
  }
  const float height = font->FontSize * static_cast<float>(lines.size());

  place(width, height);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  if (!ImGui::IsItemVisible()) {
    return;
  }
  const ImU32 colour = ImGui::ColorConvertFloat4ToU32(text_colour(style));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  float y = at.y;
  for (const Line& line : lines) {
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
  const float radius = size / 2 - stroke;
  // One turn a second; the arc's length breathes so the motion reads as busy, not as a dial.
  const double time = ImGui::GetTime();
  const auto start = static_cast<float>(std::fmod(time * 2 * kPi, 2 * kPi));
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
  ImGui::ProgressBar(done, ImVec2(std::max(width, 1.0f), height), "");
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  if (style.animate && done < 1) {
    request_repaint(kAnimationFrame);
    const float fill_right = min.x + (max.x - min.x) * done;
    if (fill_right > min.x) {
      const float sweep = px(kSweepPoints);
      const auto phase =
          static_cast<float>(std::fmod(ImGui::GetTime(), kSweepSeconds) / kSweepSeconds);
      const float left = min.x - sweep + phase * (fill_right - min.x + sweep);
      const ImU32 clear = IM_COL32(255, 255, 255, 0);
      const ImU32 shine = IM_COL32(255, 255, 255, 70);
      draw->PushClipRect(min, ImVec2(fill_right, max.y), true);
      draw->AddRectFilledMultiColor(ImVec2(left, min.y), ImVec2(left + sweep / 2, max.y), clear,
                                    shine, shine, clear);
      draw->AddRectFilledMultiColor(ImVec2(left + sweep / 2, min.y), ImVec2(left + sweep, max.y),
                                    shine, clear, clear, shine);
      draw->PopClipRect();
    }
  }
  if (style.show_percentage) {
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
  const float y = std::floor(at.y + height / 2);
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + width, y),
                                      ImGui::GetColorU32(ImGuiCol_Separator),
                                      std::max(1.0f, std::floor(scale_)));
}

bool ImGuiUi::button(std::string_view caption, const ButtonStyle& style) {
  const std::string shown = imgui_fonts::imgui_text(caption);
  ImGui::PushFont(font_for(style.caption, false));
  const ImGuiStyle& theme = ImGui::GetStyle();
  const ImVec2 text = ImGui::CalcTextSize(shown.c_str(), nullptr, true);
  const ImVec2 size(std::max(text.x + 2 * theme.FramePadding.x, px(style.min_width)),
                    std::max(text.y + 2 * theme.FramePadding.y, px(style.min_height)));
  place(size.x, size.y);
  ImGui::BeginDisabled(!style.enabled);
  const bool clicked = ImGui::Button(shown.c_str(), size);
  ImGui::EndDisabled();
  ImGui::PopFont();
  return clicked && style.enabled;
}

void ImGuiUi::check_box(std::string_view caption, bool& checked) {
  const std::string shown = imgui_fonts::imgui_text(caption);
  const ImVec2 text = ImGui::CalcTextSize(shown.c_str(), nullptr, true);
  const float box = ImGui::GetFrameHeight();
  const float width = text.x > 0 ? box + ImGui::GetStyle().ItemInnerSpacing.x + text.x : box;
  place(width, box);
  ImGui::Checkbox(shown.c_str(), &checked);
}

bool ImGuiUi::link(std::string_view text) {
  const std::string shown = imgui_fonts::imgui_text(text);
  const ImVec2 text_size = ImGui::CalcTextSize(shown.c_str());
  const ImVec2 size(std::max(text_size.x, 1.0f), std::max(text_size.y, 1.0f));
  place(size.x, size.y);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(shown.c_str());
  const bool clicked = ImGui::InvisibleButton("link", size);
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  // The theme's highlight blue, the colour its own widgets use for "this responds to a click".
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(at, colour, shown.c_str());
  if (hovered) {
    const float y = std::floor(at.y + text_size.y - 1);
    draw->AddLine(ImVec2(at.x, y), ImVec2(at.x + text_size.x, y), colour,
                  std::max(1.0f, std::floor(scale_)));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

void ImGuiUi::request_repaint(std::chrono::milliseconds delay) {
  repaint_ = repaint_ ? std::min(*repaint_, delay) : delay;
}

}  // namespace wickerloom
