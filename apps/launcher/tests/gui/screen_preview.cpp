// Draws one screen with made-up figures in the launcher's own window, as the launcher would, and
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

// The system's stb is a header-only library: exactly one file carries its code.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "common/error.hpp"
#include "download/download_manager.hpp"
#include "gui/imgui_ui.hpp"
#include "screens/progress.hpp"
#include "window/launcher_window.hpp"

namespace wickerloom {
namespace {

constexpr const char* kTitle = "WickerLoom Screen Preview";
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

int run(std::string_view name, const char* out_path) {
  const std::function<void(Ui&)> screen = screen_named(name);
  if (!screen) {
    std::fprintf(stderr, "unknown screen: %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  // The launcher's own window, so the picture is what the launcher would show.
  Result<std::unique_ptr<LauncherWindow>> opened = LauncherWindow::open(kTitle);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().chain().c_str());
    return 1;
  }
  LauncherWindow& window = **opened;

  for (int frame = 0; frame < kFrames; ++frame) {
    window.poll_events();
    window.draw_frame([&](ImGuiUi& ui) { screen(ui); });
    // The last frame is read from the back buffer before it is swapped away.
    if (frame + 1 < kFrames) {
      if (Result<void> shown = window.present(); !shown) {
        std::fprintf(stderr, "%s\n", shown.error().chain().c_str());
        return 1;
      }
    }
  }

  int width = 0, height = 0;
  glfwGetFramebufferSize(window.glfw(), &width, &height);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top; PNG's top to bottom.
  stbi_flip_vertically_on_write(1);
  if (stbi_write_png(out_path, width, height, 4, pixels.data(), width * 4) == 0) {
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
