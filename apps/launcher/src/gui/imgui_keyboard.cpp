// The keyboard in ImGuiUi, as a Windows dialog has it: Tab and Shift+Tab move the focus through
// the interactive items in the order they are drawn, Space toggles a box or presses the focused
// item, Enter presses it. ImGui 1.86 moves its own Tab only between text fields and takes Enter for
// text input alone, so those two are done here; its navigation keeps the focus (the nav id), draws
// the focus mark, presses an item with Space while the mark shows and moves with the arrow keys.

#include <algorithm>
#include <iterator>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/imgui_ui.hpp"

namespace wickerloom {
namespace {

bool key_pressed(ImGuiKey key, bool repeat) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

// The focus mark shows, and the mouse no longer overrides it until it moves: what ImGui does
// after a move with the arrow keys.
void show_focus_mark() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

}  // namespace

void enable_keyboard(ImGuiIO& io) {
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void ImGuiUi::initial_focus() {
  initial_focus_next_ = true;
}

void ImGuiUi::begin_keyboard_frame() {
  last_tab_order_ = std::move(tab_order_);
  tab_order_.clear();
  last_initial_focus_ = initial_focus_;
  initial_focus_ = 0;
  initial_focus_next_ = false;
  focus_request_ = 0;
  focus_request_marked_ = false;

  const ImGuiIO& io = ImGui::GetIO();
  // Ctrl+Tab and Alt+Tab belong to the system and to ImGui's window switching.
  if (last_tab_order_.empty() || io.KeyCtrl || io.KeyAlt || !key_pressed(ImGuiKey_Tab, true)) {
    return;
  }
  const auto size = static_cast<std::ptrdiff_t>(last_tab_order_.size());
  const auto found = std::ranges::find(last_tab_order_, ImGui::GetFocusID());
  std::ptrdiff_t next = 0;
  if (found == last_tab_order_.end()) {
    // From nowhere (nothing focused yet, or Escape let go of it): the first or the last item.
    next = io.KeyShift ? size - 1 : 0;
  } else {
    const std::ptrdiff_t at = std::distance(last_tab_order_.begin(), found);
    next = (at + (io.KeyShift ? size - 1 : 1)) % size;
  }
  focus_request_ = last_tab_order_[static_cast<std::size_t>(next)];
  focus_request_marked_ = true;
}

bool ImGuiUi::keyboard_item(unsigned id, bool enabled) {
  // Windows skips what cannot be used; a disabled button takes neither focus nor keys.
  if (!enabled) {
    return false;
  }
  tab_order_.push_back(id);
  if (initial_focus_next_) {
    initial_focus_next_ = false;
    initial_focus_ = id;
    // Once per appearance: afterwards the user's keys and clicks decide where it is. Unmarked, as
    // Windows hides focus marks until the keyboard is used; Space and Enter work all the same.
    if (id != last_initial_focus_ && focus_request_ == 0) {
      focus_request_ = id;
    }
  }
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (focus_request_ == id) {
    focus_request_ = 0;
    ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
    // ImGui's own choice of a first item, made when its window appeared or a key was pressed with
    // nothing focused, would otherwise land next frame and take the focus back.
    g.NavInitRequest = false;
    g.NavInitResultId = 0;
    if (focus_request_marked_) {
      show_focus_mark();
    } else {
      g.NavDisableHighlight = true;
    }
  }
  if (ImGui::GetFocusID() != id) {
    return false;
  }
  const bool enter = key_pressed(ImGuiKey_Enter, false) || key_pressed(ImGuiKey_KeyPadEnter, false);
  // ImGui presses the item on Space itself, but only while its focus mark shows; until the
  // keyboard is first used, and after a click, the focus is on the item and the mark is hidden.
  const bool space = key_pressed(ImGuiKey_Space, false) && g.NavActivatePressedId != id;
  if (enter || space) {
    show_focus_mark();
    return true;
  }
  return false;
}

}  // namespace wickerloom
