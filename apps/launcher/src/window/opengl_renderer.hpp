#pragma once

// OpenGL 3, the renderer the screens were first made for, and OpenGL 2's fixed-function pipeline
// on a legacy context for machines without an OpenGL 3 driver, down to Windows' own software
// OpenGL 1.1; both draw the same triangles with the same font texture.

#include <memory>

#include "common/error.hpp"
#include "window/renderer.hpp"

struct GLFWwindow;

namespace wickerloom {

enum class OpenGlVersion { Three, Two };

// Starts ImGui's OpenGL back end on the context of `window`, which must have been made with one.
Result<std::unique_ptr<Renderer>> start_opengl(GLFWwindow* window, OpenGlVersion version);

}  // namespace wickerloom
