#pragma once

// One way of putting ImGui's triangles on the window: Direct3D 11 or OpenGL. The window tries them
// in order and keeps the first that starts; everything above this (the screens, the fonts, the
// keyboard, the scale) is the same whichever draws.

#include <memory>
#include <string>

#include "common/error.hpp"

struct GLFWwindow;
struct ImDrawData;

namespace wickerloom {

class Renderer {
 public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  virtual ~Renderer() = default;

  // What draws, for the log: "Direct3D 11 (hardware, feature level 11_0, adapter "…")".
  [[nodiscard]] virtual std::string description() const = 0;
  // The largest texture side the device takes; the font atlas is built within it.
  [[nodiscard]] virtual int max_texture_size() const noexcept = 0;
  // Makes what ImGui's back end keeps on the device (shaders, buffers, the font texture from the
  // atlas, which must be built by then). A failure here leaves the renderer unusable.
  virtual Result<void> create_device_objects() = 0;
  virtual void new_frame() = 0;
  // Clears the back buffer to the colour (red, green, blue) and draws the frame into it.
  virtual void render(ImDrawData* draw_data, const float (&background)[3]) = 0;
  // Shows the frame. A device that was lost and could not be made again is an error: the window
  // then goes on with the next way of drawing.
  virtual Result<void> present() = 0;
};

}  // namespace wickerloom
