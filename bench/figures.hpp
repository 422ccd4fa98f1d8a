#pragma once

// The figures a benchmark program reports, one line each, in a form bench/run-all gathers into
// one table: a tab-separated line that starts with "figure".

#include <cstdio>
#include <string>

namespace wickerloom::bench {

struct Figure {
  std::string what;        // "client installation", ...
  std::string ours;        // with its unit: "0.412 s"
  std::string comparison;  // the tool and its figure: "zstd -d + sync 0.455 s", or "-"
  std::string ratio;       // "0.905", or "-" where nothing is compared
  std::string target;      // "<= 1.00", or "-" for a figure shown only beside another
  bool met = false;
};

inline void print_figure(const Figure& figure) {
  std::printf("figure\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.what.c_str(), figure.ours.c_str(),
              figure.comparison.c_str(), figure.ratio.c_str(), figure.target.c_str(),
              figure.target == "-" ? "-"
              : figure.met         ? "met"
                                   : "MISSED");
  std::fflush(stdout);
}

inline std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace wickerloom::bench
