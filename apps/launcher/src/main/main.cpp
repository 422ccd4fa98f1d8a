// The launcher's one window: GLFW for the window and its OpenGL context, Dear ImGui for what is
// drawn in it. Everything the launcher does lives in LauncherApp; this file only sets the stage
// for it and runs the frame loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/command_line.hpp"
#include "app/launcher_app.hpp"
#include "common/error.hpp"
#include "icon/launcher_icon.hpp"
#include "main/native_window.hpp"
#include "platform/platform.hpp"
#include "ui/imgui_ui.hpp"

namespace wickerloom {
namespace {

constexpr const char* kTitle = "WickerLoom Launcher";
// The client area in logical points; pixels are these times the display's content scale.
constexpr int kWidthPoints = 500;
constexpr int kHeightPoints = 420;
// Frames drawn after the last input before blocking again. ImGui 1.86's GLFW binding sees a quick
// click as a press in one frame and the release in the next, a click that changes the state shows
// the new screen only in the frame after that, and a screen whose height changed is scrolled back
// into range one frame later still. Blocking sooner would leave the window showing a state the
// user is no longer in until the mouse next moves.
constexpr int kSettleFrames = 3;
// The very first frames measure everything for the first time.
constexpr int kStartFrames = 3;

// GLFW reports its reasons through a callback, not through return values.
std::string& last_toolkit_error() {
  static std::string text;
  return text;
}

void remember_toolkit_error(int, const char* description) {
  last_toolkit_error() = description != nullptr ? description : "unknown error";
}

std::unexpected<Error> toolkit_failure(std::string_view what) {
  std::string reason = last_toolkit_error().empty() ? "no reason given" : last_toolkit_error();
  return fail("GLFW " + std::string(what) + ": " + reason);
}

// Set by every kind of input GLFW delivers. ImGui's binding installs its own callbacks on top of
// these and calls them in turn.
bool input_arrived = false;

void note_input(GLFWwindow*) {
  input_arrived = true;
}

void watch_for_input(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { note_input(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { note_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { note_input(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { note_input(w); });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { note_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { note_input(w); });
}

struct Glfw {
  Glfw() = default;
  Glfw(const Glfw&) = delete;
  Glfw& operator=(const Glfw&) = delete;
  ~Glfw() { glfwTerminate(); }
};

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

// The panel every screen is drawn in: the whole client area, without any of a window's own
// furniture. It keeps its scroll bar so a screen taller than the window, on a display whose fonts
// come out larger than expected, can still reach its last widget.
void draw_frame(LauncherApp& app, ImGuiUi& ui) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("##central_panel", nullptr, kPanel);
  ui.begin_frame();
  app.update(ui);
  ImGui::End();
}

void present(GLFWwindow* window) {
  ImGui::Render();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// Sleeps until there is something to draw: input, or the delay a screen asked for. A screen that
// asks for nothing costs no CPU at all while the user reads it.
void wait_for_work(const ImGuiUi& ui) {
  if (const std::optional<std::chrono::milliseconds> delay = ui.repaint_request()) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(*delay).count());
  } else {
    glfwWaitEvents();
  }
}

Result<void> run(std::optional<std::string> update_from) {
  IconImage icon = create_launcher_icon();

  glfwSetErrorCallback(remember_toolkit_error);
  if (glfwInit() != GLFW_TRUE) {
    return toolkit_failure("could not start");
  }
  const Glfw glfw;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  // GLFW multiplies the requested size by the monitor's content scale itself, so the points below
  // become 500 x 420 x scale pixels where pixels and screen coordinates are the same thing.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // The name desktops group the window under and match settings by.
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kTitle);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kTitle);
  // Shown only once it sits in the middle of the screen.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(kWidthPoints, kHeightPoints, kTitle, nullptr, nullptr);
  if (window == nullptr) {
    return toolkit_failure("could not create the window");
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  float scale = 1.0f;
  glfwGetWindowContentScale(window, &scale, nullptr);
  if (!(scale > 0.0f)) {
    scale = 1.0f;
  }
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwSetWindowSizeLimits(window, width, height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowContentScaleCallback(window, follow_content_scale);
  set_icon(window, icon);
  icon = {};  // the window system keeps its own copy
  centre_on_primary_monitor(window);
  // A refusal leaves the normal title bar, which is no reason not to start.
  platform::request_dark_title_bar(native_window_handle(window));
  glfwShowWindow(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing about the window outlives the run
  io.LogFilename = nullptr;
  apply_theme(scale);
  if (Result<void> fonts = load_fonts(io, scale); !fonts) {
    return std::unexpected(std::move(fonts.error()));
  }
  watch_for_input(window);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  Result<std::unique_ptr<LauncherApp>> created =
      LauncherApp::create(LauncherEnvironment::production(), std::move(update_from));
  if (!created) {
    return std::unexpected(std::move(created.error()));
  }
  LauncherApp& app = **created;
  ImGuiUi ui(scale);

  bool first_frame = true;
  int frames_before_waiting = kStartFrames;
  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    draw_frame(app, ui);
    present(window);
    if (first_frame) {
      // The atlas is on the graphics card now; the font files' copies are dead weight.
      release_font_sources(io);
      first_frame = false;
    }
    if (input_arrived) {
      input_arrived = false;
      frames_before_waiting = kSettleFrames;
    }
    if (frames_before_waiting > 0) {
      --frames_before_waiting;
      glfwPollEvents();
      continue;
    }
    wait_for_work(ui);
  }

  // Destroying the application would wait for a download still running on its worker thread;
  // a closed window abandons it instead, so the process ends here, at once.
  glfwDestroyWindow(window);
  platform::exit_process(0);
}

}  // namespace
}  // namespace wickerloom

int main(int argc, char** argv) {
  const std::vector<std::string> arguments =
      wickerloom::platform::command_line_arguments(argc, argv);
  if (wickerloom::Result<void> result = wickerloom::run(wickerloom::parse_update_from(arguments));
      !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().chain().c_str());
    return 1;
  }
  return 0;
}
