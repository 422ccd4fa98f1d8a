/*
 * Reads and resets ImGui's internal layout state for the window being filled, so both functions
 * need a frame in progress.
 */
#include "gui/current_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace wickerloom::current_window {

float content_overflow() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Content 500 high in a 480 region gives 20; in a 600 region, -100.
  return window->ContentSize.y > 0 ? window->ContentSize.y - window->ContentRegionRect.GetHeight()
                                   : 0;
}

void start_line_here() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The baseline offset goes too, or the next text would still be shifted down to match earlier
  // items.
  window->DC.CurrLineSize.y = 0;
  window->DC.CurrLineTextBaseOffset = 0;
}

}  // namespace wickerloom::current_window
