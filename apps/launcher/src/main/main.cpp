// The launcher's one window: GLFW for the window and its OpenGL context, Dear ImGui for what is
// drawn in it. Everything the launcher does lives in LauncherApp; this file only sets the stage
// for it and runs the frame loop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/launcher_app.hpp"
#include "app/uninstall_app.hpp"
#include "common/error.hpp"
#include "gui/imgui_ui.hpp"
#include "main/production_environment.hpp"
#include "platform/command_line.hpp"
#include "platform/desktop.hpp"
#include "platform/instance_guard.hpp"
#include "platform/process.hpp"
#include "platform/taskbar.hpp"
#include "shortcut/shortcut.hpp"
#include "window/launcher_window.hpp"
#include "window/native_window.hpp"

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

// For bench/run-frame-bench: with WICKERLOOM_BENCH_FIRST_FRAME set, the moment the first frame
// went to the window system, in nanoseconds on the monotonic clock, which every process shares.
void report_first_frame() {
  if (std::getenv("WICKERLOOM_BENCH_FIRST_FRAME") == nullptr) {
    return;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(
      stderr, "first frame %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stderr);
}

// Opens the window and draws `screen` in it until the window is closed or the screen ends the
// process. `taskbar_progress`, when given, is shown on the window's taskbar button every frame.
Result<void> run_window(const Log& log,
                        const std::function<Result<std::function<void(ImGuiUi&)>>()>& make_screen,
                        const std::function<platform::TaskbarProgress()>& taskbar_progress) {
  Result<std::unique_ptr<LauncherWindow>> opened = LauncherWindow::open(kTitle);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  std::unique_ptr<LauncherWindow>& window = *opened;
  const auto log_window_notes = [&] {
    for (const std::string& note : window->take_notes()) {
      log.info("window: " + note);
    }
  };
  log_window_notes();

  Result<std::function<void(ImGuiUi&)>> screen = make_screen();
  if (!screen) {
    return std::unexpected(std::move(screen.error()));
  }
  const std::unique_ptr<platform::Taskbar> taskbar =
      taskbar_progress ? platform::Taskbar::for_window(native_window_handle(window->glfw()))
                       : nullptr;

  int frames_before_waiting = kStartFrames;
  bool first_frame = true;
  while (!window->should_close()) {
    window->draw_frame(*screen);
    Result<void> shown = window->present();
    log_window_notes();
    if (!shown) {
      return shown;
    }
    if (std::exchange(first_frame, false)) {
      report_first_frame();
    }
    if (taskbar) {
      taskbar->show(taskbar_progress());
    }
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
  log.info("window closed; the launcher ends");
  window.reset();
  platform::exit_process(0);
}

Result<void> run(LauncherEnvironment environment, std::optional<std::string> update_from) {
  const Log log = environment.log;
  std::unique_ptr<LauncherApp> app;
  return run_window(
      log,
      [&]() -> Result<std::function<void(ImGuiUi&)>> {
        Result<std::unique_ptr<LauncherApp>> created =
            LauncherApp::create(std::move(environment), std::move(update_from));
        if (!created) {
          return std::unexpected(std::move(created.error()));
        }
        app = std::move(*created);
        return [&app](ImGuiUi& ui) { app->update(ui); };
      },
      [&app] { return app->taskbar_progress(); });
}

// What "--uninstall" removes: the install folder, the Start-menu entry and the installed-programs
// entry. Its log goes nowhere: the log file lies in the folder being removed.
RemovalPlan removal_plan(const LauncherEnvironment& environment) {
  RemovalPlan plan;
  plan.install_dir = environment.install_dir;
  if (auto entry = start_menu_entry()) {
    plan.start_menu_entry = *entry;
  }
  if (auto running = environment.executable_path()) {
    plan.running_executable = *running;
  }
  return plan;
}

int uninstall(const LauncherEnvironment& environment, UninstallRequest request) {
  const RemovalPlan plan = removal_plan(environment);
  if (request.quiet) {
    const UninstallApp::QuietResult result = UninstallApp::remove_quietly(plan);
    if (!result.message.empty()) {
      std::fprintf(stderr, "%s\n", result.message.c_str());
    }
    return result.status;
  }
  UninstallApp app(plan, [](int status) { platform::exit_process(status); });
  if (Result<void> shown = run_window({},
                                      [&]() -> Result<std::function<void(ImGuiUi&)>> {
                                        return [&app](ImGuiUi& ui) { app.update(ui); };
                                      },
                                      {});
      !shown) {
    std::fprintf(stderr, "Error: %s\n", shown.error().chain().c_str());
    platform::show_failure_message(kTitle, shown.error().chain());
    return 1;
  }
  return 0;
}

// Another launcher works on this install folder already: this one shows nothing, installs
// nothing and starts nothing, and with `--update-from` hands nothing over (the running one
// fetches what there is). Its one line goes to the standard error stream, not the log: opening
// the log would move the running launcher's file aside.
int leave_to_running_launcher(bool update_request) {
  const bool forward = platform::bring_other_window_forward(kTitle);
  std::string line = "WickerLoom launcher: another launcher is running for this install folder";
  line += update_request ? "; the update is left to it" : "";
  line += forward ? "; its window was brought to the front" : "; this one ends";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return 0;
}

}  // namespace
}  // namespace wickerloom

int main(int argc, char** argv) {
  const std::vector<std::string> arguments =
      wickerloom::platform::command_line_arguments(argc, argv);
  if (const auto request = wickerloom::parse_uninstall(arguments)) {
    return wickerloom::uninstall(wickerloom::production_environment({.log_file = false}), *request);
  }
  wickerloom::LauncherEnvironment environment =
      wickerloom::production_environment({.log_file = false});
  const std::optional<std::string> update_from = wickerloom::parse_update_from(arguments);
  // One launcher at a time, decided before the log is opened or the window made. The guard is let
  // go just before the client starts, so a client that asks for an update at once finds the way
  // free while this launcher is still ending. "--uninstall" takes none: it has its own check for
  // a running launcher.
  wickerloom::Result<std::unique_ptr<wickerloom::platform::InstanceGuard>> guard =
      wickerloom::platform::InstanceGuard::take(environment.install_dir);
  if (guard && *guard == nullptr) {
    return wickerloom::leave_to_running_launcher(update_from.has_value());
  }
  environment.log = wickerloom::production_log(environment.install_dir);
  const wickerloom::Log log = environment.log;
  std::string started = "start: WickerLoom launcher";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    started += i == 0 ? "; arguments: " : " ";
    started += arguments[i];
  }
  log.info(started);
  if (guard) {
    environment.before_client_start = [&guard] { guard->reset(); };
  } else {
    // Without a guard this start may meet another launcher; that is better than no client.
    log.error("start: another launcher running at the same time goes unnoticed", guard.error());
  }
  if (wickerloom::Result<void> result = wickerloom::run(std::move(environment), update_from);
      !result) {
    std::fprintf(stderr, "Error: %s\n", result.error().chain().c_str());
    log.error("Error", result.error());
    wickerloom::platform::show_failure_message(wickerloom::kTitle, result.error().chain());
    return 1;
  }
  return 0;
}
