// What every bare window draws and reports, whichever renderer it uses: one panel of text and a
// button in ImGui's built-in font, and the "first frame" line bench/frame_bench.py waits for.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <imgui.h>

namespace bare_window {

// "--redraw=N" draws N frames a second even when nothing happens, as the launcher's waiting
// screen does for its countdown; the seconds between them, or 0 to wait for input alone.
inline double redraw_interval(int argc, char** argv) {
  constexpr std::string_view option = "--redraw=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(option)) {
      const double rate = std::atof(argument.substr(option.size()).data());
      return rate > 0 ? 1.0 / rate : 0.0;
    }
  }
  return 0.0;
}

inline void build_panel() {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::TextWrapped("A bare window: the toolkit, its default font, one button.");
  ImGui::Button("Install");
  ImGui::End();
  ImGui::Render();
}

// With WICKERLOOM_BENCH_FIRST_FRAME set, "first frame <ns>" on standard error, the nanoseconds on
// the program's steady clock. On Linux that is the monotonic clock the benchmark reads too; under
// Wine it is not, and the benchmark times the line's arrival instead.
inline void report_first_frame() {
  if (std::getenv("WICKERLOOM_BENCH_FIRST_FRAME") == nullptr) {
    return;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(
      stderr, "first frame %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stderr);
}

}  // namespace bare_window
