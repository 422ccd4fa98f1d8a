/*
 * Asks GLFW for the Win32 handle, which still belongs to the GLFW window.
 */
#include <GLFW/glfw3.h>

#include "window/native_window.hpp"
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

namespace wickerloom {

void* native_window_handle(GLFWwindow* window) noexcept {
  return glfwGetWin32Window(window);
}

}  // namespace wickerloom
