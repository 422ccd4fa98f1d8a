// The launcher's one window: GLFW for the window and its OpenGL context, Dear ImGui for what is
// drawn in it. Everything the launcher does lives in LauncherApp; this file only sets the stage
// for it and runs the frame loop.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/launcher_app.hpp"
#include "common/error.hpp"
#include "gui/imgui_ui.hpp"
#include "main/production_environment.hpp"
#include "platform/command_line.hpp"
#include "platform/process.hpp"
#include "window/launcher_window.hpp"

namespace wickerloom {
namespace {

constexpr const char* kTitle = "WickerLoom Launcher";
// Frames drawn after the last input before blocking again. ImGui 1.86's GLFW binding sees a quick
// click as a press in one frame and the release in the next, a click that changes the state shows
// the new screen only in the frame after that, and a screen whose height changed is scrolled back
// into range one frame later still. Blocking sooner would leave the window showing a state the
// user is no longer in until the mouse next moves.
constexpr int kSettleFrames = 3;
// The very first frames measure everything for the first time.
constexpr int kStartFrames = 3;

Result<void> run(std::optional<std::string> update_from) {
  Result<std::unique_ptr<LauncherWindow>> opened = LauncherWindow::open(kTitle);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  std::unique_ptr<LauncherWindow>& window = *opened;

  Result<std::unique_ptr<LauncherApp>> created =
      LauncherApp::create(production_environment(), std::move(update_from));
  if (!created) {
    return std::unexpected(std::move(created.error()));
  }
  LauncherApp& app = **created;
  const std::function<void(ImGuiUi&)> screen = [&app](ImGuiUi& ui) { app.update(ui); };

  int frames_before_waiting = kStartFrames;
  while (!window->should_close()) {
    window->draw_frame(screen);
    window->present();
    if (window->take_input()) {
      frames_before_waiting = kSettleFrames;
    }
    if (frames_before_waiting > 0) {
      --frames_before_waiting;
      window->poll_events();
      continue;
    }
    // Sleeps until there is something to draw: input, or the delay a screen asked for. A screen
    // that asks for nothing costs no CPU at all while the user reads it.
    window->wait_events(window->ui().repaint_request());
  }

  // Destroying the application would wait for a download still running on its worker thread;
  // a closed window abandons it instead, so the process ends here, at once.
  window.reset();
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
