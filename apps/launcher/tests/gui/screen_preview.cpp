// Draws one screen with made-up figures in a 500 x 420 point window, as the launcher would, and
// writes what ended up in the framebuffer to a PNG. The screens that need a server, a download or
// a running game are otherwise hard to reach under a test; this lets a person look at them.
//
// usage: screen_preview progress|waiting|launching|status OUT.png

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

// The system's stb is a header-only library: exactly one file carries its code.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "download/download_manager.hpp"
#include "ui/imgui_ui.hpp"
#include "ui/progress.hpp"

namespace wickerloom {
namespace {

constexpr int kWidthPoints = 500;
constexpr int kHeightPoints = 420;
// Enough for the layout to settle: rows are measured in one frame and placed in the next.
constexpr int kFrames = 6;

constexpr std::uint64_t kMiB = 1024 * 1024;

DownloadProgress sample_progress() {
  DownloadProgress progress;
  DownloadItem client{.name = "WickerLoom Client"};
  client.status.kind = DownloadStatus::Downloading;
  client.total_bytes = 50 * kMiB;
  client.downloaded_bytes = 20 * kMiB;
  DownloadItem ffmpeg{.name = "FFmpeg Libraries"};
  ffmpeg.status.kind = DownloadStatus::Done;
  ffmpeg.total_bytes = 8 * kMiB;
  ffmpeg.downloaded_bytes = 8 * kMiB;
  progress.total_bytes = client.total_bytes + ffmpeg.total_bytes;
  progress.downloaded_bytes = client.downloaded_bytes + ffmpeg.downloaded_bytes;
  // An item may hold downloaded bytes and so cannot be copied into the list.
  progress.items.push_back(std::move(client));
  progress.items.push_back(std::move(ffmpeg));
  progress.speed = 3.2 * static_cast<double>(kMiB);
  progress.eta_seconds = 12.4;
  return progress;
}

// The screen named on the command line; empty for a name it does not know.
std::function<void(Ui&)> screen_named(std::string_view name) {
  if (name == "progress") {
    // Shared, because std::function needs a copyable callable and the record is move-only.
    return [progress = std::make_shared<const DownloadProgress>(sample_progress())](Ui& ui) {
      render_progress(ui, *progress, false);
    };
  }
  if (name == "waiting") {
    // Started 20 s ago, so the countdown shows a figure that is neither the start nor the end.
    const auto now = std::chrono::steady_clock::now();
    return [now](Ui& ui) {
      render_waiting(ui,
                     "Waiting for update...\n\nYour version: 1.4.0\nLatest available: 1.4.0\n\n"
                     "Checking again in 60 seconds...",
                     now - std::chrono::seconds(20), 60, now);
    };
  }
  if (name == "launching") {
    return [](Ui& ui) { render_launching(ui); };
  }
  if (name == "status") {
    return [](Ui& ui) { render_status(ui, "Creating shortcuts..."); };
  }
  return {};
}

struct Glfw {
  Glfw() = default;
  Glfw(const Glfw&) = delete;
  Glfw& operator=(const Glfw&) = delete;
  ~Glfw() { glfwTerminate(); }
};

int run(std::string_view name, const char* out_path) {
  const std::function<void(Ui&)> screen = screen_named(name);
  if (!screen) {
    std::fprintf(stderr, "unknown screen: %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  if (glfwInit() != GLFW_TRUE) {
    std::fprintf(stderr, "GLFW could not start\n");
    return 1;
  }
  const Glfw glfw;
  // The same window the launcher asks for, so the picture has the launcher's proportions.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(kWidthPoints, kHeightPoints, "WickerLoom Screen Preview", nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "GLFW could not create the window\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  float scale = 1.0f;
  glfwGetWindowContentScale(window, &scale, nullptr);
  if (!(scale > 0.0f)) {
    scale = 1.0f;
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  apply_theme(scale);
  if (Result<void> fonts = load_fonts(io, scale); !fonts) {
    std::fprintf(stderr, "fonts: %s\n", fonts.error().chain().c_str());
    return 1;
  }
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  ImGuiUi ui(scale);

  int width = 0, height = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central_panel", nullptr, kPanel);
    ui.begin_frame();
    screen(ui);
    ImGui::End();
    ImGui::Render();
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The last frame is read from the back buffer before it is swapped away.
    if (frame + 1 < kFrames) {
      glfwSwapBuffers(window);
    }
  }

  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top; PNG's top to bottom.
  stbi_flip_vertically_on_write(1);
  const int written = stbi_write_png(out_path, width, height, 4, pixels.data(), width * 4);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  if (written == 0) {
    std::fprintf(stderr, "could not write %s\n", out_path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace wickerloom

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screen_preview progress|waiting|launching|status OUT.png\n");
    return 2;
  }
  return wickerloom::run(argv[1], argv[2]);
}
