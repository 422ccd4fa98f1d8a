#pragma once

struct GLFWwindow;

namespace wickerloom {

// The window's handle in the terms of the platform layer: the HWND on Windows, nothing elsewhere
// (the only use of it, a dark title bar, is a Windows notion).
void* native_window_handle(GLFWwindow* window) noexcept;

}  // namespace wickerloom
