#pragma once

// The launcher's one window, set up in one place for the launcher and for the tool that draws its
// screens for screenshots, so that what the tool shows is what the launcher shows.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "gui/imgui_ui.hpp"
#include "icon/launcher_icon.hpp"
#include "window/renderer.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;

namespace wickerloom {

class LauncherWindow {
 public:
  // Starts GLFW and opens a 500 x 420 point window titled `title`, not resizable, scaled by the
  // display's content scale, with the launcher's icon (handed over once the first frame is
  // presented) and a dark title bar where the system has one, centred on the primary monitor; then
  // the dark theme, the fonts at that scale within the renderer's largest texture, and ImGui's
  // GLFW back end and the first renderer that starts: on Windows Direct3D 11 on the graphics
  // driver's device, then on WARP; then OpenGL 3; then OpenGL 2 on a legacy context. Fails with
  // the last one's reason (and the others' as its causes) when none can draw, such as without a
  // display, or when the fonts cannot be built.
  static Result<std::unique_ptr<LauncherWindow>> open(const std::string& title);

  struct RendererChoice;

  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;
  ~LauncherWindow();

  [[nodiscard]] GLFWwindow* glfw() const noexcept { return window_.get(); }
  // What the log should say about how the window draws, since the last call: each way of drawing
  // that was skipped and why, the one that draws, a text scale held back to fit its textures.
  std::vector<std::string> take_notes();
  [[nodiscard]] ImGuiUi& ui() noexcept { return *ui_; }
  // The user asked to close the window.
  [[nodiscard]] bool should_close() const noexcept;

  // Builds one frame, `screen` drawing into the panel that fills the window, and renders it into
  // the back buffer; present() shows it. A device lost for good hands the window to the next way
  // of drawing; present() fails only when none is left.
  void draw_frame(const std::function<void(ImGuiUi&)>& screen);
  Result<void> present();

  // Handles the events that arrived, without waiting.
  void poll_events();
  // Waits for an event, or at most `at_most` when given, and handles what arrived.
  void wait_events(std::optional<std::chrono::milliseconds> at_most);
  // Whether any input (mouse, keys, focus) arrived since the last call.
  bool take_input() noexcept;

 private:
  LauncherWindow() = default;
  // Tries the ways of drawing from kRenderers[first] on, making the window each needs, and shows
  // the window once one draws.
  Result<void> start_renderer(std::size_t first);
  Result<void> make_window(int opengl_major);
  // The atlas built for the window's scale within the renderer's largest texture.
  Result<void> fit_fonts(int texture_limit);
  Result<void> show_window(bool opengl);
  // Every kind of input GLFW delivers ends up here, to wake the frame loop.
  static void note_input(GLFWwindow* window) noexcept;
  static void note_key(GLFWwindow* window, int key, int scancode, int action, int mods) noexcept;
  // ImGui 1.86 sees a key only as down or up when a frame starts, so a key pressed and let go
  // between two frames (a quick tap, or keys sent by a program) would never reach it. Such a key
  // is held down for one frame and let go after it.
  void hold_tapped_keys();
  void release_held_keys();
  void hand_over_icon();

  struct Glfw {
    bool started = false;
    Glfw() = default;
    Glfw(const Glfw&) = delete;
    Glfw& operator=(const Glfw&) = delete;
    ~Glfw();
  };
  struct WindowDeleter {
    void operator()(GLFWwindow* window) const noexcept;
  };
  struct ContextDeleter {
    void operator()(ImGuiContext* context) const noexcept;
  };

  // Declared in the order they are made; they are destroyed the other way round.
  Glfw glfw_;
  std::string title_;
  std::unique_ptr<GLFWwindow, WindowDeleter> window_;
  // The OpenGL version the window's context was asked for; 0 for none.
  int window_opengl_major_ = 0;
  float scale_ = 1.0f;
  // Built before the ImGui context that uses it, and kept apart from it: the atlas is built beside
  // the window's making, for the scale the window is expected to have.
  std::unique_ptr<ImFontAtlas> font_atlas_;
  std::future<Result<FontAtlasFit>> fonts_;
  FontAtlasFit fonts_fit_{1.0f, 0, 0};
  float fonts_scale_ = 1.0f;
  int fonts_limit_ = 0;
  std::unique_ptr<ImGuiContext, ContextDeleter> context_;
  std::unique_ptr<Renderer> renderer_;
  std::size_t choice_index_ = 0;
  std::vector<std::string> notes_;
  // The icon, drawn beside the window's making and handed to it after the first frame.
  std::future<IconImage> icon_;
  bool presented_ = false;
  bool platform_backend_ = false;
  std::optional<ImGuiUi> ui_;
  bool fonts_released_ = false;
  bool input_arrived_ = false;
  // GLFW key codes pressed since the last frame began, and those held for this frame. A frame
  // apart, no one presses more keys than these hold; any beyond are dropped.
  std::array<int, 16> keys_pressed_{};
  std::size_t keys_pressed_count_ = 0;
  std::array<int, 16> keys_held_{};
  std::size_t keys_held_count_ = 0;
};

}  // namespace wickerloom
