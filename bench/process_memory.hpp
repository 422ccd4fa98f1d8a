#pragma once

// This process's resident memory as Linux reports it, for the benchmarks' peak-memory figures.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace wickerloom::bench {

// A "kB" field of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when it is not there.
inline std::uint64_t status_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) {
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Starts the peak (VmHWM) again from the present resident size.
inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace wickerloom::bench
