/*
 * Answers every window with null and never looks at its argument.
 */
#include "window/native_window.hpp"

namespace wickerloom {

void* native_window_handle(GLFWwindow*) noexcept {
  return nullptr;
}

}  // namespace wickerloom
