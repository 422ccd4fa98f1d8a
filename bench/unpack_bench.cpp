// Measures unpacking against the command-line tools doing the same job on the same files: the
// client installed from its payload (decoded, on the disk, swapped in, its version recorded),
// against `zstd -d` with and without a `sync` of its output; the library archive extracted into
// an empty folder, against `unzip`. Runs alternate so both sides see the same machine state.
// Then, in a process of its own, the peak memory of installing the client over the payload.
//
//   unpack_bench PAYLOAD.zst LIBRARIES.zip WORK_FOLDER [ROUNDS]
//   unpack_bench --install-memory PAYLOAD.zst WORK_FOLDER
//
// bench/run-unpack-bench makes the inputs and calls this.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "figures.hpp"
#include "install/installation.hpp"
#include "install/unpack.hpp"
#include "platform/files.hpp"
#include "process_memory.hpp"
#include "statistics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace wickerloom;
using bench::reset_peak_memory;
using bench::status_field;

std::vector<std::uint8_t> read_whole(const fs::path& file) {
  std::vector<std::uint8_t> bytes(fs::file_size(file));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writeback of the previous run's 256 MiB competes for the same two cores and the same disk; it
// is flushed before every timed run so each side pays only for its own output.
void settle() {
  ::sync();
}

double run_command(const std::string& command) {
  settle();
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

// Installing the client into a fresh install folder: the install step's whole work on it.
double run_install(const std::vector<std::uint8_t>& payload, const fs::path& install_dir) {
  fs::remove_all(install_dir);
  settle();
  const auto start = Clock::now();
  if (auto installed = install_client(install_dir, payload, "1.0.0"); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().chain().c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

// Peak resident memory while the client is installed, above what the process held before the
// payload arrived and beyond the payload itself.
int measure_install_memory(const fs::path& payload_file, const fs::path& work) {
  const std::uint64_t before_payload = status_field("VmRSS");
  const std::vector<std::uint8_t> payload = read_whole(payload_file);
  reset_peak_memory();  // the peak starts from here
  const fs::path install_dir = work / "memory-install";
  if (auto installed = install_client(install_dir, payload, "1.0.0"); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().chain().c_str());
    return 1;
  }
  const std::uint64_t peak = status_field("VmHWM");
  fs::remove_all(install_dir);
  const double over = (static_cast<double>(peak) - static_cast<double>(before_payload) -
                       static_cast<double>(payload.size())) /
                      (1024.0 * 1024.0);
  bench::print_figure({"installation peak memory over the payload", bench::format("%.1f MiB", over),
                       "-", "-", "<= 32 MiB", over <= 32});
  return 0;
}

double run_extract(const std::vector<std::uint8_t>& archive, const fs::path& folder) {
  settle();
  const auto start = Clock::now();
  if (auto result = extract_zip(archive, folder); !result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

void fresh_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--install-memory") {
    return measure_install_memory(argv[2], argv[3]);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PAYLOAD.zst LIBRARIES.zip WORK_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path payload_file = argv[1];
  const fs::path archive_file = argv[2];
  const fs::path work = argv[3];
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 9;

  // Both payloads arrive from the download whole in memory; reading them is not timed.
  const std::vector<std::uint8_t> payload = read_whole(payload_file);
  const std::vector<std::uint8_t> archive = read_whole(archive_file);
  const fs::path ours_install = work / "install-ours";
  const fs::path ours_out = ours_install / "client.exe";
  const fs::path tool_out = work / "client-zstd";
  const fs::path ours_folder = work / "libs-ours";
  const fs::path tool_folder = work / "libs-unzip";

  // One untimed pass of each first: on a virtual machine the first touch of memory the guest has
  // never used costs far more than any later one, and that would land on whichever side ran first.
  run_install(payload, ours_install);
  run_command("zstd -d -q -f -o '" + tool_out.string() + "' '" + payload_file.string() + "'");
  fresh_folder(ours_folder);
  run_extract(archive, ours_folder);

  std::vector<double> ours_zstd, tool_zstd, tool_zstd_durable, ours_zip, tool_zip;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove(tool_out);
    // Alternate which side goes first so neither always meets a warmer cache.
    const bool ours_first = round % 2 == 1;
    const std::string zstd_command =
        "zstd -d -q -f -o '" + tool_out.string() + "' '" + payload_file.string() + "'";
    // The install step makes the executable durable before it takes the name, so that a crash
    // never leaves a recorded version beside a truncated program; `sync FILE` gives zstd's output
    // the same guarantee, for the like-for-like figure.
    const std::string zstd_durable_command = zstd_command + " && sync '" + tool_out.string() + "'";
    if (ours_first) {
      ours_zstd.push_back(run_install(payload, ours_install));
      tool_zstd.push_back(run_command(zstd_command));
      fs::remove(tool_out);
      tool_zstd_durable.push_back(run_command(zstd_durable_command));
    } else {
      tool_zstd_durable.push_back(run_command(zstd_durable_command));
      fs::remove(tool_out);
      tool_zstd.push_back(run_command(zstd_command));
      ours_zstd.push_back(run_install(payload, ours_install));
    }

    fresh_folder(ours_folder);
    fresh_folder(tool_folder);
    const std::string unzip_command =
        "unzip -o -q '" + archive_file.string() + "' -d '" + tool_folder.string() + "'";
    if (ours_first) {
      ours_zip.push_back(run_extract(archive, ours_folder));
      tool_zip.push_back(run_command(unzip_command));
    } else {
      tool_zip.push_back(run_command(unzip_command));
      ours_zip.push_back(run_extract(archive, ours_folder));
    }
    std::printf(
        "round %d: install %.3f s vs zstd -d %.3f s (%.3fx), with sync %.3f s "
        "(%.3fx)   zip %.3f s vs unzip %.3f s (%.3fx)\n",
        round, ours_zstd.back(), tool_zstd.back(), ours_zstd.back() / tool_zstd.back(),
        tool_zstd_durable.back(), ours_zstd.back() / tool_zstd_durable.back(), ours_zip.back(),
        tool_zip.back(), ours_zip.back() / tool_zip.back());
    std::fflush(stdout);
  }
  if (read_whole(ours_out) != read_whole(tool_out)) {
    std::fprintf(stderr, "decoded payload differs from zstd's output\n");
    return 1;
  }
  // unzip keeps the archive's folders; the launcher puts every file straight into its folder.
  for (const auto& item : fs::recursive_directory_iterator(tool_folder)) {
    if (item.is_regular_file() &&
        read_whole(item.path()) != read_whole(ours_folder / item.path().filename())) {
      std::fprintf(stderr, "%s differs from unzip's output\n", item.path().c_str());
      return 1;
    }
  }

  const double zstd_ratio = median(ours_zstd) / median(tool_zstd);
  const double durable_ratio = median(ours_zstd) / median(tool_zstd_durable);
  const double zip_ratio = median(ours_zip) / median(tool_zip);
  std::printf("median over %d rounds\n", rounds);
  using bench::format;
  bench::print_figure({"client installation, not durable", format("%.3f s", median(ours_zstd)),
                       "zstd -d " + format("%.3f s", median(tool_zstd)), format("%.3f", zstd_ratio),
                       "-", false});
  bench::print_figure({"client installation", format("%.3f s", median(ours_zstd)),
                       "zstd -d + sync " + format("%.3f s", median(tool_zstd_durable)),
                       format("%.3f", durable_ratio), "<= 1.00", durable_ratio <= 1.0});
  bench::print_figure({"library extraction", format("%.3f s", median(ours_zip)),
                       "unzip " + format("%.3f s", median(tool_zip)), format("%.3f", zip_ratio),
                       "<= 1.00", zip_ratio <= 1.0});
  return 0;
}
