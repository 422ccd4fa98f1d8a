/*
 * Draws ImGui's frames through OpenGL, with one renderer class serving both versions by calling
 * through a table of back end functions. start_opengl makes the window's context current, starts
 * the chosen back end and only then builds the renderer, whose constructor already queries that
 * context. Device objects are made in a separate step, so the caller can read the texture limit
 * and build the font atlas in between.
 */
#include "window/opengl_renderer.hpp"

#include <memory>
#include <string>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

namespace wickerloom {
namespace {

// What the context says it is, for the log: "4.5 (Compatibility Profile) Mesa 22.3.6, llvmpipe".
std::string context_description() {
  const auto text = [](GLenum name) {
    // glGetString may return null, which std::string must not be built from.
    const auto* value = reinterpret_cast<const char*>(glGetString(name));
    return std::string(value != nullptr ? value : "unknown");
  };
  return text(GL_VERSION) + ", " + text(GL_RENDERER);
}

struct BackEnd {
  const char* name;
  bool (*init)();
  void (*shutdown)();
  bool (*create_device_objects)();
  void (*new_frame)();
  void (*render)(ImDrawData*);
};

// The OpenGL 3 start takes a GLSL version, so a captureless lambda fits it to the table's
// argument-free pointer.
constexpr BackEnd kOpenGl3{"OpenGL 3",
                           [] { return ImGui_ImplOpenGL3_Init("#version 130"); },
                           ImGui_ImplOpenGL3_Shutdown,
                           ImGui_ImplOpenGL3_CreateDeviceObjects,
                           ImGui_ImplOpenGL3_NewFrame,
                           ImGui_ImplOpenGL3_RenderDrawData};
constexpr BackEnd kOpenGl2{"OpenGL 2",
                           ImGui_ImplOpenGL2_Init,
                           ImGui_ImplOpenGL2_Shutdown,
                           ImGui_ImplOpenGL2_CreateDeviceObjects,
                           ImGui_ImplOpenGL2_NewFrame,
                           ImGui_ImplOpenGL2_RenderDrawData};

class OpenGlRenderer final : public Renderer {
 public:
  OpenGlRenderer(GLFWwindow* window, const BackEnd& back_end)
      : window_(window), back_end_(back_end), context_(context_description()) {
    // Starts at 0 so that a query that writes nothing ends at 64, while a reported 8192 is kept.
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // Every OpenGL since 1.1 must take 64; a driver that says less is not telling.
    max_texture_size_ = size >= 64 ? size : 64;
  }
  // Deletes OpenGL objects, so the context must still exist and be current here.
  ~OpenGlRenderer() override { back_end_.shutdown(); }

  [[nodiscard]] std::string description() const override {
    return std::string(back_end_.name) + " (" + context_ + ")";
  }
  [[nodiscard]] int max_texture_size() const noexcept override { return max_texture_size_; }

  Result<void> create_device_objects() override {
    if (!back_end_.create_device_objects()) {
      return fail(std::string("Dear ImGui's ") + back_end_.name +
                  " back end could not make its shaders and textures");
    }
    return {};
  }

  void new_frame() override { back_end_.new_frame(); }

  void render(ImDrawData* draw_data, const float (&background)[3]) override {
    int width = 0, height = 0;
    // The viewport is in pixels, which can outnumber window units on a scaled display.
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(background[0], background[1], background[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    back_end_.render(draw_data);
  }

  Result<void> present() override {
    // The swap returns no status, so this override always reports success.
    glfwSwapBuffers(window_);
    return {};
  }

 private:
  GLFWwindow* window_;
  // Refers to one of the two constants above, which outlive every renderer.
  const BackEnd& back_end_;
  std::string context_;
  int max_texture_size_ = 64;
};

}  // namespace

Result<std::unique_ptr<Renderer>> start_opengl(GLFWwindow* window, OpenGlVersion version) {
  glfwMakeContextCurrent(window);
  // A frame a refresh, where the driver can; waiting for events is what keeps an idle window idle.
  glfwSwapInterval(1);
  const BackEnd& back_end = version == OpenGlVersion::Three ? kOpenGl3 : kOpenGl2;
  // On failure no renderer exists yet, so shutdown is not called.
  if (!back_end.init()) {
    return fail(std::string("Dear ImGui's ") + back_end.name +
                " back end could not start on the window's context");
  }
  return std::make_unique<OpenGlRenderer>(window, back_end);
}

}  // namespace wickerloom
