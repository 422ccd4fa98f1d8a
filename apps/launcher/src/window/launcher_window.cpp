#include "window/launcher_window.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include "common/error.hpp"
#include "gui/imgui_ui.hpp"
#include "icon/launcher_icon.hpp"
#include "platform/desktop.hpp"
#include "window/direct3d_renderer.hpp"
#include "window/native_window.hpp"
#include "window/opengl_renderer.hpp"
#include "window/renderer.hpp"

namespace wickerloom {
namespace {

// The client area in logical points; pixels are these times the display's content scale.
constexpr int kWidthPoints = 500;
constexpr int kHeightPoints = 420;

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

// The texture side the fonts are built for before any renderer is known. It holds the atlas of
// every display scale up to 300 %; a renderer that takes less has it built again.
constexpr int kAssumedTextureLimit = 4096;

// For support and the tests: WICKERLOOM_MAX_TEXTURE_SIZE holds the renderer's largest texture
// below what the driver reports, the way a driver that overstates it would need.
int texture_limit(const Renderer& renderer) {
  int limit = renderer.max_texture_size();
  if (const char* held = std::getenv("WICKERLOOM_MAX_TEXTURE_SIZE"); held != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(held, &end, 10);
    if (end != held && *end == '\0' && value > 0 && value < limit) {
      limit = static_cast<int>(value);
    }
  }
  return limit;
}

std::string percent(float scale) {
  return std::to_string(static_cast<int>(scale * 100.0f + 0.5f)) + " %";
}

}  // namespace

// The ways the window can draw, in the order they are tried. Direct3D 11 first where there is
// one: Windows machines without an OpenGL driver are common (Windows on ARM among them), every one
// has a Direct3D 11 device or WARP. OpenGL 3 is what the screens were first made for; OpenGL 2 on
// a legacy context takes whatever older OpenGL there is, down to Windows' own software 1.1.
struct LauncherWindow::RendererChoice {
  const char* name;
  // The OpenGL context the window is made with: 0 for none (Direct3D draws on the bare window),
  // 1 for whatever legacy context the driver has.
  int opengl_major;
  Result<std::unique_ptr<Renderer>> (*start)(GLFWwindow*);
};

namespace {

constexpr std::array<LauncherWindow::RendererChoice, 4> kRenderers{{
    {"Direct3D 11 (hardware)", 0,
     [](GLFWwindow* window) { return start_direct3d11(window, Direct3dDevice::Hardware); }},
    {"Direct3D 11 (WARP)", 0,
     [](GLFWwindow* window) { return start_direct3d11(window, Direct3dDevice::Warp); }},
    {"OpenGL 3", 3, [](GLFWwindow* window) { return start_opengl(window, OpenGlVersion::Three); }},
    {"OpenGL 2", 1, [](GLFWwindow* window) { return start_opengl(window, OpenGlVersion::Two); }},
}};

bool is_opengl2(const LauncherWindow::RendererChoice& choice) {
  return &choice == &kRenderers.back();
}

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
  // frame, and most of that is spent waiting for the display server and the graphics driver. The
  // font atlas needs neither, so it is built on a thread of its own meanwhile; the icon is drawn
  // beside the first frame and handed over after it (see hand_over_icon).
  // Each step that succeeds is undone by the destructor, also when a later one fails.
  std::unique_ptr<LauncherWindow> self(new LauncherWindow());
  self->title_ = title;

  glfwSetErrorCallback(remember_toolkit_error);
  if (glfwInit() != GLFW_TRUE) {
    return toolkit_failure("could not start");
  }
  self->glfw_.started = true;
  const float expected_scale = primary_monitor_scale();
  self->font_atlas_ = std::make_unique<ImFontAtlas>();
  // Waited for by its destructor on every return below, before the atlas it fills can go.
  self->fonts_ = beside([&atlas = *self->font_atlas_, expected_scale] {
    return build_font_atlas(atlas, expected_scale, kAssumedTextureLimit);
  });
  self->fonts_scale_ = expected_scale;

  IMGUI_CHECKVERSION();
  self->context_.reset(ImGui::CreateContext(self->font_atlas_.get()));
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing about the window outlives the run
  io.LogFilename = nullptr;
  enable_keyboard(io);

  if (Result<void> drawn = self->start_renderer(0); !drawn) {
    return std::unexpected(std::move(drawn.error()));
  }
  self->icon_ = beside(create_launcher_icon);
  self->ui_.emplace(self->scale_);
  return self;
}

Result<void> LauncherWindow::start_renderer(std::size_t first) {
  // The reasons of the ways tried and left, newest first: what a failure of them all reports.
  std::optional<Error> reasons;
  std::string why_not_opengl3;
  const auto skip = [&](const RendererChoice& choice, Error why) {
    notes_.push_back(std::string("skipped ") + choice.name + ": " + why.chain());
    if (choice.opengl_major == 3) {
      why_not_opengl3 = why.chain();
    }
    std::string earlier = std::string("asking for ") + choice.name + " first: " + why.chain();
    reasons = reasons ? Error(std::move(earlier), std::move(*reasons)) : Error(std::move(earlier));
  };
  std::optional<Error> last;
  for (std::size_t index = first; index < kRenderers.size(); ++index) {
    const RendererChoice& choice = kRenderers[index];
    if (choice.opengl_major == 0 && !direct3d_exists()) {
      continue;
    }
    if (last) {
      skip(kRenderers[choice_index_], std::move(*last));
      last.reset();
    }
    choice_index_ = index;
    if (window_ && window_opengl_major_ != choice.opengl_major) {
      window_.reset();
    }
    if (!window_) {
      if (Result<void> made = make_window(choice.opengl_major); !made) {
        last = std::move(made.error());
        continue;
      }
    }
    Result<std::unique_ptr<Renderer>> started = choice.start(window_.get());
    if (!started) {
      last = std::move(started.error());
      continue;
    }
    renderer_ = std::move(*started);
    if (Result<void> fonts = fit_fonts(texture_limit(*renderer_)); !fonts) {
      // Fonts that cannot be built fail every renderer alike.
      return fonts;
    }
    if (Result<void> objects = renderer_->create_device_objects(); !objects) {
      renderer_.reset();
      last = std::move(objects.error());
      continue;
    }
    std::string drawn = "drawn with " + renderer_->description();
    if (is_opengl2(choice) && !why_not_opengl3.empty()) {
      drawn += ", as no OpenGL 3 context could be made: " + why_not_opengl3;
    }
    notes_.push_back(std::move(drawn));
    return show_window(choice.opengl_major != 0);
  }
  if (!last) {
    return fail("No way of drawing the window is left");
  }
  // The last way tried is the one a user with none can do something about (a display without
  // OpenGL, say); the ones before it are its causes.
  if (reasons) {
    return fail(last->chain(), std::move(*reasons));
  }
  return std::unexpected(std::move(*last));
}

Result<void> LauncherWindow::make_window(int opengl_major) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // GLFW multiplies the requested size by the monitor's content scale itself, so the points below
  // become 500 x 420 x scale pixels where pixels and screen coordinates are the same thing.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // The name desktops group the window under and match settings by.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, title_.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, title_.c_str());
  // Shown only once something draws in it and it sits in the middle of the screen.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  if (opengl_major == 0) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  } else {
    // 1.0 asks for whatever legacy context the driver has, Windows' OpenGL 1.1 included.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, opengl_major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  }
  window_.reset(glfwCreateWindow(kWidthPoints, kHeightPoints, title_.c_str(), nullptr, nullptr));
  if (!window_) {
    return fail("GLFW could not create the window: " + take_toolkit_error());
  }
  window_opengl_major_ = opengl_major;
  GLFWwindow* window = window_.get();
  glfwSetWindowUserPointer(window, this);
  float scale = 1.0f;
  glfwGetWindowContentScale(window, &scale, nullptr);
  scale_ = scale > 0.0f ? scale : 1.0f;
  return {};
}

Result<void> LauncherWindow::fit_fonts(int texture_limit) {
  ImGuiIO& io = ImGui::GetIO();
  // Said once for each atlas, not again for each renderer that is tried with it.
  bool new_atlas = false;
  if (fonts_.valid()) {
    new_atlas = true;
    Result<FontAtlasFit> built = fonts_.get();
    if (!built) {
      return std::unexpected(std::move(built.error()));
    }
    fonts_fit_ = *built;
    fonts_limit_ = kAssumedTextureLimit;
    use_font_atlas(io);
  }
  const bool too_large = fonts_fit_.width > texture_limit || fonts_fit_.height > texture_limit;
  const bool cut_short = fonts_fit_.scale < scale_ && texture_limit > fonts_limit_;
  if (fonts_scale_ != scale_ || too_large || cut_short) {
    Result<FontAtlasFit> rebuilt = load_fonts(io, scale_, texture_limit);
    if (!rebuilt) {
      return std::unexpected(std::move(rebuilt.error()));
    }
    fonts_fit_ = *rebuilt;
    fonts_scale_ = scale_;
    fonts_limit_ = texture_limit;
    fonts_released_ = false;
    new_atlas = true;
  }
  if (new_atlas && fonts_fit_.scale < scale_) {
    notes_.push_back("the text is drawn for " + percent(fonts_fit_.scale) + " instead of " +
                     percent(scale_) + ": the fonts for " + percent(scale_) +
                     " do not fit the largest texture the renderer takes (" +
                     std::to_string(texture_limit) + " pixels)");
  }
  return {};
}

Result<void> LauncherWindow::show_window(bool opengl) {
  GLFWwindow* window = window_.get();
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowContentScaleCallback(window, follow_content_scale);
  // A window that settles at another size than it was made with (a window manager's placement, a
  // display's scale that arrives late) is drawn again at once, not at the next input: a screen
  // that waits would keep the layout made for the old size.
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { note_input(w); });
  glfwSetFramebufferSizeCallback(window, note_resize);
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { note_input(w); });
  centre_on_primary_monitor(window);
  // A refusal leaves the normal title bar, which is no reason not to start.
  static_cast<void>(platform::request_dark_title_bar(native_window_handle(window)));
  glfwShowWindow(window);
  apply_theme(scale_);

  // Installed before ImGui's binding, which keeps them and calls them after its own.
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetKeyCallback(window, note_key);
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  platform_backend_ = opengl ? ImGui_ImplGlfw_InitForOpenGL(window, true)
                             : ImGui_ImplGlfw_InitForOther(window, true);
  if (!platform_backend_) {
    return fail("Dear ImGui could not start on the window");
  }
  input_arrived_ = true;
  return {};
}

LauncherWindow::~LauncherWindow() {
  // The back ends need the context and the window they were started on; both outlive this.
  renderer_.reset();
  if (platform_backend_) {
    ImGui_ImplGlfw_Shutdown();
  }
}

void LauncherWindow::note_input(GLFWwindow* window) noexcept {
  static_cast<LauncherWindow*>(glfwGetWindowUserPointer(window))->input_arrived_ = true;
}

void LauncherWindow::note_resize(GLFWwindow* window, int width, int height) noexcept {
  auto* self = static_cast<LauncherWindow*>(glfwGetWindowUserPointer(window));
  self->input_arrived_ = true;
  // Rare for a window of fixed size, and the sign of a window system that placed it late: worth a
  // line for support.
  if (self->presented_) {
    self->notes_.push_back("the window's client area became " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels after it was shown; drawn again");
  }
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
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  renderer_->render(ImGui::GetDrawData(), {background.x, background.y, background.z});
  if (!fonts_released_) {
    // The first frame put the atlas on the graphics card; the fonts' sources are dead weight now.
    release_font_sources(ImGui::GetIO());
    fonts_released_ = true;
  }
}

Result<void> LauncherWindow::present() {
  Result<void> shown = renderer_->present();
  presented_ = true;
  if (shown) {
    return {};
  }
  // The device went away for good: the next way of drawing takes over, in a window of its own
  // where it needs another kind, so the user sees the screen again and not a dead window.
  notes_.push_back(std::string("stopped drawing with ") + renderer_->description() + ": " +
                   shown.error().chain());
  ImGui_ImplGlfw_Shutdown();
  platform_backend_ = false;
  renderer_.reset();
  window_.reset();
  if (Result<void> drawn = start_renderer(choice_index_ + 1); !drawn) {
    return fail("The window could no longer be drawn", std::move(drawn.error()));
  }
  return {};
}

std::vector<std::string> LauncherWindow::take_notes() {
  return std::exchange(notes_, {});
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
  // A window system wakes the wait for messages that carry nothing for the screen, and drawing a
  // frame for each costs as much as one for input. Wine, for one, learns that the pointer left the
  // window by polling for it: while the pointer rests on the window, a timer message arrives every
  // 0.4 s, which GLFW handles without a callback. So the wait goes on until a callback reports
  // input, the user asks to close the window, or the time is up.
  const double deadline =
      at_most ? glfwGetTime() + std::chrono::duration<double>(*at_most).count() : 0.0;
  while (!input_arrived_ && !should_close()) {
    if (at_most) {
      const double left = deadline - glfwGetTime();
      if (left <= 0.0) {
        return;
      }
      glfwWaitEventsTimeout(left);
    } else {
      glfwWaitEvents();
    }
  }
}

bool LauncherWindow::take_input() noexcept {
  return std::exchange(input_arrived_, false);
}

}  // namespace wickerloom
