/*
 * Answers for systems without Direct3D: the window skips its Direct3D choices, and starting one
 * fails.
 */
#include "window/direct3d_renderer.hpp"

namespace wickerloom {

bool direct3d_exists() noexcept {
  return false;
}

Result<std::unique_ptr<Renderer>> start_direct3d11(GLFWwindow*, Direct3dDevice) {
  return fail("Direct3D is a Windows system's");
}

}  // namespace wickerloom
