#include "window/launcher_window.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "common/error.hpp"
#include "gui/imgui_ui.hpp"
#include "icon/launcher_icon.hpp"
#include "platform/desktop.hpp"
#include "window/native_window.hpp"

namespace wickerloom {
namespace {

// The client area in logical points; pixels are these times the display's content scale.
constexpr int kWidthPoints = 500;
constexpr int kHeightPoints = 420;
// The atlas is built before the renderer exists to say what it accepts, so a limit is assumed:
// 4096 pixels square, which the OpenGL 3 drivers in use take.
constexpr int kAssumedTextureLimit = 4096;

// GLFW reports its reasons through a callback, not through return values.
std::string& last_toolkit_error() {
  static std::string text;
  return text;
}

void remember_toolkit_error(int, const char* description) {
  last_toolkit_error() = description != nullptr ? description : "unknown error";
}

std::string take_toolkit_error() {
  std::string reason = last_toolkit_error().empty() ? "no reason given" : last_toolkit_error();
  last_toolkit_error().clear();
  return reason;
}

std::unexpected<Error> toolkit_failure(std::string_view what) {
  return fail("GLFW " + std::string(what) + ": " + take_toolkit_error());
}

int scaled(int points, float scale) {
  return static_cast<int>(static_cast<float>(points) * scale + 0.5f);
}

// Keeps the client area at 500 x 420 points when the window moves to a display with another
// scale. GLFW resizes the window itself then; the limits must follow, or they pin the old size.
void follow_content_scale(GLFWwindow* window, float scale_x, float scale_y) {
  const int width = scaled(kWidthPoints, scale_x);
  const int height = scaled(kHeightPoints, scale_y);
  glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowSize(window, width, height);
}

// Centres the whole window, frame included, on the primary monitor's work area (or the first
// monitor's when none is primary), so the taskbar never covers part of it.
void centre_on_primary_monitor(GLFWwindow* window) {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (count == 0 || monitors == nullptr) {
      return;
    }
    monitor = monitors[0];
  }
  int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_width, &area_height);
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
  const int outer_width = width + left + right;
  const int outer_height = height + top + bottom;
  glfwSetWindowPos(window, area_x + std::max(0, (area_width - outer_width) / 2) + left,
                   area_y + std::max(0, (area_height - outer_height) / 2) + top);
}

void set_icon(GLFWwindow* window, IconImage& icon) {
  GLFWimage image{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data()};
  glfwSetWindowIcon(window, 1, &image);
}

// The content scale the window will have, known before it exists: it opens on the primary
// monitor. Where the guess is wrong the fonts are built again, which costs only time.
float primary_monitor_scale() {
  float scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) {
    glfwGetMonitorContentScale(monitor, &scale, nullptr);
  }
  return scale > 0.0f ? scale : 1.0f;
}

// Runs `work` on a thread of its own, or later on the caller's when no thread can be had.
template <typename Work>
auto beside(Work work) {
  return std::async(std::launch::async | std::launch::deferred, std::move(work));
}

// What the context says it is, for the log: "4.5 (Compatibility Profile) Mesa 22.3.6, llvmpipe".
std::string context_description() {
  const auto text = [](GLenum name) {
    const auto* value = reinterpret_cast<const char*>(glGetString(name));
    return std::string(value != nullptr ? value : "unknown");
  };
  return text(GL_VERSION) + ", " + text(GL_RENDERER);
}

}  // namespace

// The two ways the window draws. OpenGL 3 is the one the screens are made for; OpenGL 2's
// fixed-function pipeline is for machines without an OpenGL 3 driver, down to Windows' own
// software OpenGL 1.1, and draws the same triangles with the same font texture.
struct LauncherWindow::Renderer {
  const char* name;
  bool (*init)();
  void (*shutdown)();
  void (*new_frame)();
  void (*render)(ImDrawData*);
};

namespace {

constexpr LauncherWindow::Renderer kOpenGl3{
    "OpenGL 3", [] { return ImGui_ImplOpenGL3_Init("#version 130"); }, ImGui_ImplOpenGL3_Shutdown,
    ImGui_ImplOpenGL3_NewFrame, ImGui_ImplOpenGL3_RenderDrawData};
constexpr LauncherWindow::Renderer kOpenGl2{"OpenGL 2", ImGui_ImplOpenGL2_Init,
                                            ImGui_ImplOpenGL2_Shutdown, ImGui_ImplOpenGL2_NewFrame,
                                            ImGui_ImplOpenGL2_RenderDrawData};

}  // namespace

LauncherWindow::Glfw::~Glfw() {
  if (started) {
    glfwTerminate();
  }
}

void LauncherWindow::WindowDeleter::operator()(GLFWwindow* window) const noexcept {
  glfwDestroyWindow(window);
}

void LauncherWindow::ContextDeleter::operator()(ImGuiContext* context) const noexcept {
  ImGui::DestroyContext(context);
}

Result<std::unique_ptr<LauncherWindow>> LauncherWindow::open(const std::string& title) {
  // Starting the window system and making the window take most of the time before the first
  // frame, and most of that is spent waiting for the display server and the OpenGL driver. The
  // font atlas needs neither, so it is built on a thread of its own meanwhile; the icon is drawn
  // beside the first frame and handed over after it (see hand_over_icon).
  // Each step that succeeds is undone by the destructor, also when a later one fails.
  std::unique_ptr<LauncherWindow> self(new LauncherWindow());

  glfwSetErrorCallback(remember_toolkit_error);
  if (glfwInit() != GLFW_TRUE) {
    return toolkit_failure("could not start");
  }
  self->glfw_.started = true;
  const float expected_scale = primary_monitor_scale();
  self->font_atlas_ = std::make_unique<ImFontAtlas>();
  // Waited for by its destructor on every return below, before the atlas it fills can go.
  std::future<Result<FontAtlasFit>> fonts = beside([&atlas = *self->font_atlas_, expected_scale] {
    return build_font_atlas(atlas, expected_scale, kAssumedTextureLimit);
  });

  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // GLFW multiplies the requested size by the monitor's content scale itself, so the points below
  // become 500 x 420 x scale pixels where pixels and screen coordinates are the same thing.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // The name desktops group the window under and match settings by.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, title.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, title.c_str());
  // Shown only once it sits in the middle of the screen.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  const auto create_window = [&] {
    self->window_.reset(
        glfwCreateWindow(kWidthPoints, kHeightPoints, title.c_str(), nullptr, nullptr));
    return self->window_.get();
  };
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  self->renderer_ = &kOpenGl3;
  GLFWwindow* window = create_window();
  std::string why_not_opengl3;
  if (window == nullptr) {
    // 1.0 asks for whatever legacy context the driver has, Windows' OpenGL 1.1 included.
    why_not_opengl3 = take_toolkit_error();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    self->renderer_ = &kOpenGl2;
    window = create_window();
  }
  if (window == nullptr) {
    const std::string why_not = take_toolkit_error();
    if (why_not == why_not_opengl3) {
      return fail("GLFW could not create the window: " + why_not);
    }
    return fail("GLFW could not create the window: " + why_not,
                Error("asking for OpenGL 3 first: " + why_not_opengl3));
  }
  glfwSetWindowUserPointer(window, self.get());
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  self->renderer_description_ =
      std::string("drawn with ") + self->renderer_->name + " (" + context_description() + ")";
  if (!why_not_opengl3.empty()) {
    self->renderer_description_ += ", as no OpenGL 3 context could be made: " + why_not_opengl3;
  }

  float scale = 1.0f;
  glfwGetWindowContentScale(window, &scale, nullptr);
  if (!(scale > 0.0f)) {
    scale = 1.0f;
  }
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowContentScaleCallback(window, follow_content_scale);
  centre_on_primary_monitor(window);
  // A refusal leaves the normal title bar, which is no reason not to start.
  static_cast<void>(platform::request_dark_title_bar(native_window_handle(window)));
  glfwShowWindow(window);

  IMGUI_CHECKVERSION();
  self->context_.reset(ImGui::CreateContext(self->font_atlas_.get()));
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing about the window outlives the run
  io.LogFilename = nullptr;
  enable_keyboard(io);
  apply_theme(scale);
  if (Result<FontAtlasFit> built = fonts.get(); !built) {
    return std::unexpected(std::move(built.error()));
  }
  self->icon_ = beside(create_launcher_icon);
  if (scale == expected_scale) {
    use_font_atlas(io);
  } else if (Result<FontAtlasFit> rebuilt = load_fonts(io, scale, kAssumedTextureLimit); !rebuilt) {
    return std::unexpected(std::move(rebuilt.error()));
  }
  // Installed before ImGui's binding, which keeps them and calls them after its own.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetKeyCallback(window, note_key);
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  self->platform_backend_ = ImGui_ImplGlfw_InitForOpenGL(window, true);
  self->renderer_started_ = self->renderer_->init();
  if (!self->platform_backend_ || !self->renderer_started_) {
    return fail("Dear ImGui could not start on the window's OpenGL context");
  }
  self->ui_.emplace(scale);
  return self;
}

LauncherWindow::~LauncherWindow() {
  // The back ends need the context and the window they were started on; both outlive this.
  if (renderer_started_) {
    renderer_->shutdown();
  }
  if (platform_backend_) {
    ImGui_ImplGlfw_Shutdown();
  }
}

void LauncherWindow::note_input(GLFWwindow* window) noexcept {
  static_cast<LauncherWindow*>(glfwGetWindowUserPointer(window))->input_arrived_ = true;
}

void LauncherWindow::note_key(GLFWwindow* window, int key, int, int action, int) noexcept {
  auto* self = static_cast<LauncherWindow*>(glfwGetWindowUserPointer(window));
  self->input_arrived_ = true;
  if (action == GLFW_PRESS && self->keys_pressed_count_ < self->keys_pressed_.size()) {
    self->keys_pressed_[self->keys_pressed_count_++] = key;
  }
}

namespace {

// The modifiers as ImGui's GLFW binding derives them from the keys it holds.
void update_modifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
}

bool is_key_slot(ImGuiIO& io, int key) {
  return key >= 0 && key < static_cast<int>(sizeof io.KeysDown / sizeof io.KeysDown[0]);
}

}  // namespace

void LauncherWindow::hold_tapped_keys() {
  ImGuiIO& io = ImGui::GetIO();
  for (std::size_t i = 0; i < keys_pressed_count_; ++i) {
    const int key = keys_pressed_[i];
    if (is_key_slot(io, key) && !io.KeysDown[key]) {
      io.KeysDown[key] = true;
      keys_held_[keys_held_count_++] = key;
    }
  }
  keys_pressed_count_ = 0;
  if (keys_held_count_ != 0) {
    update_modifiers(io);
  }
}

void LauncherWindow::release_held_keys() {
  if (keys_held_count_ == 0) {
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  for (std::size_t i = 0; i < keys_held_count_; ++i) {
    io.KeysDown[keys_held_[i]] = false;
  }
  keys_held_count_ = 0;
  update_modifiers(io);
  // The frame that lets them go must be drawn too, or ImGui would think them still held.
  input_arrived_ = true;
}

bool LauncherWindow::should_close() const noexcept {
  return glfwWindowShouldClose(window_.get()) != GLFW_FALSE;
}

void LauncherWindow::draw_frame(const std::function<void(ImGuiUi&)>& screen) {
  renderer_->new_frame();
  ImGui_ImplGlfw_NewFrame();
  hold_tapped_keys();
  ImGui::NewFrame();
  ui_->draw(screen);
  // Held through the screen's drawing, which reads the modifiers too (Shift+Tab).
  release_held_keys();

  ImGui::Render();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_.get(), &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer_->render(ImGui::GetDrawData());
  if (!fonts_released_) {
    // The first frame put the atlas on the graphics card; the fonts' sources are dead weight now.
    release_font_sources(ImGui::GetIO());
    fonts_released_ = true;
  }
}

void LauncherWindow::present() {
  glfwSwapBuffers(window_.get());
  presented_ = true;
}

void LauncherWindow::hand_over_icon() {
  // Once the first frame is on screen, which need not wait for it: as X11 wants it (a long per
  // pixel), the 1024-pixel drawing is 8 MiB to send to the display server.
  if (presented_ && icon_.valid()) {
    IconImage icon = icon_.get();
    set_icon(window_.get(), icon);  // the window system keeps its own copy
  }
}

void LauncherWindow::poll_events() {
  hand_over_icon();
  glfwPollEvents();
}

void LauncherWindow::wait_events(std::optional<std::chrono::milliseconds> at_most) {
  hand_over_icon();
  if (at_most) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(*at_most).count());
  } else {
    glfwWaitEvents();
  }
}

bool LauncherWindow::take_input() noexcept {
  return std::exchange(input_arrived_, false);
}

}  // namespace wickerloom
