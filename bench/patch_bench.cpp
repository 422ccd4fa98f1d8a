// Measures client patches on a real pair of executables: the patch's size against the whole
// payload's (both as wickerloom-publish makes them), the installation of the patch against the
// installation of the whole payload over the same earlier client (alternating round by round), and
// in a process of its own the peak memory of the patch installation beyond the two clients.
//
//   patch_bench EARLIER.exe NEW.exe WORK_FOLDER ROUNDS LABEL
//   patch_bench --patch-memory EARLIER.exe NEW.exe WORK_FOLDER LABEL
//
// bench/run-patch-bench builds the pair and calls this.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "client_payload.hpp"
#include "figures.hpp"
#include "install/install_folder.hpp"
#include "install/installation.hpp"
#include "integrity/sha256.hpp"
#include "patch_writer.hpp"
#include "process_memory.hpp"
#include "statistics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace wickerloom;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T>
T or_exit(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    std::exit(1);
  }
  return *std::move(result);
}

void or_exit(const Result<void>& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    std::exit(1);
  }
}

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An install folder holding the earlier client, as the launcher left it.
void install_earlier(const fs::path& folder, const std::string& earlier) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(install_folder::client(folder), std::ios::binary) << earlier;
  std::ofstream(folder / install_folder::kClientMarker) << "1.0.0";
  ::sync();
}

// A patch that could not be used is as much a failure of the measurement as any other.
Result<void> as_installed(Result<PatchedInstall> installed) {
  if (!installed) {
    return std::unexpected(std::move(installed.error()));
  }
  if (installed->unusable) {
    return std::unexpected(std::move(*installed->unusable));
  }
  return {};
}

double timed(const std::function<Result<void>()>& install) {
  const auto start = Clock::now();
  or_exit(install());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int measure_patch_memory(const std::string& earlier, const std::string& executable,
                         const fs::path& work, const std::string& label) {
  const std::vector<std::uint8_t> patch =
      or_exit(publish::client_patch("the patch", earlier, executable));
  const std::string digest = or_exit(sha256_hex(bytes(executable)));
  const fs::path folder = work / "memory";
  install_earlier(folder, earlier);
  const std::uint64_t before = bench::status_field("VmRSS");
  bench::reset_peak_memory();
  or_exit(as_installed(install_patched_client(folder, patch, digest, "2.0.0")));
  const double over =
      (static_cast<double>(bench::status_field("VmHWM")) - static_cast<double>(before) -
       static_cast<double>(earlier.size()) - static_cast<double>(executable.size())) /
      (1024.0 * 1024.0);
  bench::print_figure({"patch installation peak memory over both clients, " + label,
                       bench::format("%.1f MiB", over), "-", "-", "<= 64 MiB", over <= 64});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--patch-memory") {
    return measure_patch_memory(read_text(argv[2]), read_text(argv[3]), argv[4], argv[5]);
  }
  if (argc != 6) {
    std::fprintf(stderr, "usage: patch_bench EARLIER NEW WORK_FOLDER ROUNDS LABEL\n");
    return 2;
  }
  const std::string earlier = read_text(argv[1]);
  const std::string executable = read_text(argv[2]);
  const fs::path work = argv[3];
  const int rounds = std::atoi(argv[4]);
  const std::string label = argv[5];

  const std::vector<std::uint8_t> whole = or_exit(publish::client_payload("new", executable));
  const std::vector<std::uint8_t> patch =
      or_exit(publish::client_patch("the patch", earlier, executable));
  const std::string digest = or_exit(sha256_hex(bytes(executable)));
  const double size_ratio = static_cast<double>(patch.size()) / static_cast<double>(whole.size());
  std::printf("%s: clients %zu and %zu bytes, whole payload %zu, patch %zu\n", label.c_str(),
              earlier.size(), executable.size(), whole.size(), patch.size());

  std::vector<double> whole_times, patch_times;
  const fs::path folder = work / "install";
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool patched = (side + round) % 2 == 0;
      install_earlier(folder, earlier);
      if (patched) {
        patch_times.push_back(timed(
            [&] { return as_installed(install_patched_client(folder, patch, digest, "2.0.0")); }));
      } else {
        whole_times.push_back(timed([&] { return install_client(folder, whole, "2.0.0"); }));
      }
    }
    std::printf("round %d: patch %.3f s, whole payload %.3f s\n", round + 1, patch_times.back(),
                whole_times.back());
  }
  fs::remove_all(folder);
  const double patch_time = bench::median(patch_times);
  const double whole_time = bench::median(whole_times);
  bench::print_figure(
      {"patch size, " + label,
       bench::format("%.1f KiB", static_cast<double>(patch.size()) / 1024.0),
       bench::format("whole payload %.1f KiB", static_cast<double>(whole.size()) / 1024.0),
       bench::format("%.3f", size_ratio), "<= 0.10", size_ratio <= 0.10});
  bench::print_figure({"patch installation, " + label, bench::format("%.3f s", patch_time),
                       bench::format("whole payload %.3f s", whole_time),
                       bench::format("%.3f", patch_time / whole_time), "<= 1.50",
                       patch_time <= 1.5 * whole_time});
  return 0;
}
