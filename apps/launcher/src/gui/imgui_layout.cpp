// How ImGuiUi lays a screen out: nested regions that place their children by the sizes measured in
// the previous frame, since ImGui has no layout pass of its own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include <imgui.h>

#include "gui/current_window.hpp"
#include "gui/imgui_ui.hpp"

namespace wickerloom {
namespace {

// A scroll area squeezed to fit the window keeps at least this much: about three lines.
constexpr float kScrollLeastPoints = 60;

}  // namespace

void ImGuiUi::draw(const std::function<void(ImGuiUi&)>& screen) {
  // Nothing of a window's own furniture. The panel keeps its scroll bar for a screen that cannot
  // be fitted to the window (see vertical_scroll), so its last widget can still be reached.
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      // The frame is cleared to the panel's colour already; a
                                      // second fill of every pixel cost a software renderer
                                      // (Mesa's, under Xvfb) more than half of each frame.
                                      ImGuiWindowFlags_NoBackground;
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
  overflow_ = current_window::content_overflow();
  scroll_fitted_ = false;
  begin_keyboard_frame();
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
      current_window::start_line_here();
      break;
    }
    case Region::RightRow: {
      const float left = region.right_edge - width;
      ImGui::SetCursorScreenPos(
          ImVec2(left, region.top + std::max(0.0f, (region.last_height - height) / 2)));
      current_window::start_line_here();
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
      current_window::start_line_here();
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

void ImGuiUi::request_repaint(std::chrono::milliseconds delay) {
  repaint_ = repaint_ ? std::min(*repaint_, delay) : delay;
}

}  // namespace wickerloom
