// Measures building the font atlas at the display scales a launcher meets, against the largest
// texture of Windows' own OpenGL (1024) and one no atlas comes near (16384): the time a build
// takes, the texture's size and the scale the glyphs were made for.
//
//   font_atlas_bench [ROUNDS]     (default 9)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <imgui.h>

#include "figures.hpp"
#include "gui/imgui_ui.hpp"
#include "statistics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wickerloom;

constexpr float kScales[] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 2.5f, 2.75f, 3.0f};
constexpr int kLimits[] = {1024, 16384};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: font_atlas_bench [ROUNDS]\n");
    return 2;
  }
  for (const int limit : kLimits) {
    for (const float scale : kScales) {
      std::vector<double> times;
      FontAtlasFit fit{};
      for (int round = 0; round < rounds; ++round) {
        // A fresh atlas each round, as the window makes one: nothing is reused between builds.
        ImFontAtlas atlas;
        const auto start = Clock::now();
        Result<FontAtlasFit> built = build_font_atlas(atlas, scale, limit);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!built) {
          std::fprintf(stderr, "%s\n", built.error().chain().c_str());
          return 1;
        }
        fit = *built;
      }
      const double time = bench::median(times);
      const std::string where = bench::format("%.0f %%", static_cast<double>(scale) * 100) +
                                ", largest texture " + std::to_string(limit);
      std::printf("%s: %d x %d at %.0f %%, %.1f ms (fastest %.1f ms)\n", where.c_str(), fit.width,
                  fit.height, static_cast<double>(fit.scale) * 100, time,
                  *std::min_element(times.begin(), times.end()));
      bench::print_figure(
          {"font atlas build at " + where, bench::format("%.1f ms", time), "-", "-", "-", false});
      bench::print_figure({"font atlas texture at " + where,
                           std::to_string(fit.width) + " x " + std::to_string(fit.height) +
                               bench::format(" at %.0f %%", static_cast<double>(fit.scale) * 100),
                           "-", "-", "-", false});
    }
  }
  return 0;
}
