#pragma once

// Direct3D 11, what every Windows machine can draw with: the graphics driver's own device, or
// WARP, Windows' software rasteriser, where the driver has none (a virtual machine, a remote
// session, a missing driver). Windows-only; elsewhere there is no such renderer.

#include <memory>

#include "common/error.hpp"
#include "window/renderer.hpp"

struct GLFWwindow;

namespace wickerloom {

enum class Direct3dDevice { Hardware, Warp };

// Whether this system has Direct3D at all; false where the window draws with OpenGL alone.
bool direct3d_exists() noexcept;

// Makes a Direct3D 11 device of that kind and a flip-model swap chain on the window, which must
// have been made without an OpenGL context, and starts ImGui's Direct3D 11 back end on them.
Result<std::unique_ptr<Renderer>> start_direct3d11(GLFWwindow* window, Direct3dDevice device);

}  // namespace wickerloom
