// Measures a whole download run against the curl command fetching the same URL: throughput of
// each, alternating so both see the same machine, and the run's peak memory over the payload.
//
//   download_bench URL CA_FILE [ROUNDS]
//
// bench/run-download-bench sets up a local TLS server and calls this; see the README.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "download/download_manager.hpp"
#include "figures.hpp"
#include "process_memory.hpp"
#include "statistics.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace wickerloom;
using bench::reset_peak_memory;
using bench::status_field;

struct RunResult {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t peak_growth = 0;  // peak resident set during the run, above the start
};

RunResult run_manager(const std::shared_ptr<Runtime>& runtime, const std::string& url,
                      const HttpsSettings& settings,
                      std::optional<std::string> sha256 = std::nullopt) {
  const std::uint64_t resident_before = status_field("VmRSS");
  reset_peak_memory();
  const auto start = Clock::now();
  auto manager = DownloadManager::start(runtime, {{"Payload", url, std::move(sha256)}}, settings);
  DownloadProgress progress = DownloadProgress::for_requests({{"Payload", url}});
  SpeedTracker tracker;
  bool finished = false;
  while (!finished) {
    // The launcher drains its messages once a frame; a shorter pause only makes this fairer to
    // the manager's competitor.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (auto message = manager.poll()) {
      if (std::holds_alternative<DownloadMessage::AllFinished>(message->value)) {
        finished = true;
        break;
      }
      apply_download_message(progress, tracker, std::move(*message), Clock::now());
    }
  }
  RunResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const DownloadItem& item = progress.items.front();
  if (item.status.kind != DownloadStatus::Downloaded) {
    std::fprintf(stderr, "download failed: %s\n", item.status.error.c_str());
    std::exit(1);
  }
  result.bytes = item.data->size();
  const std::uint64_t peak = status_field("VmHWM");
  result.peak_growth = peak > resident_before ? peak - resident_before : 0;
  return result;
}

// curl writing to `output`: /dev/null, its best case, or a file in /dev/shm, which like the
// manager's buffer has to be given fresh memory for every byte.
RunResult run_curl(const std::string& url, const std::string& ca_file, std::uint64_t bytes,
                   const std::string& output = "/dev/null") {
  const std::string command =
      "curl -s --fail --http1.1 --cacert '" + ca_file + "' -o '" + output + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), bytes, 0};
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL CA_FILE [ROUNDS [SHA256]]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string ca_file = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  // With the payload's digest, every round also downloads it checked against that digest.
  const std::optional<std::string> sha256 =
      argc > 4 ? std::optional<std::string>(argv[4]) : std::nullopt;

  std::ifstream ca(ca_file);
  HttpsSettings settings{.trusted_roots_pem = std::string(std::istreambuf_iterator<char>(ca), {})};
  auto runtime = Runtime::create();
  if (!runtime) {
    std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
    return 1;
  }

  std::vector<double> manager_rates;
  std::vector<double> curl_rates;
  std::vector<double> curl_memory_rates;
  std::vector<double> checked_rates;
  const std::string memory_file = "/dev/shm/wickerloom-download-bench-" + std::to_string(getpid());
  std::vector<double> memory_ratios;
  for (int round = 0; round < rounds; ++round) {
    // The checked run goes first in every other round, so that neither of the two always
    // follows the same neighbour (curl's runs leave the machine's memory in another state).
    std::optional<RunResult> checked;
    const bool checked_first = sha256 && round % 2 == 1;
    if (checked_first) {
      checked = run_manager(*runtime, url, settings, sha256);
    }
    const RunResult managed = run_manager(*runtime, url, settings);
    if (sha256 && !checked_first) {
      checked = run_manager(*runtime, url, settings, sha256);
    }
    const RunResult fetched = run_curl(url, ca_file, managed.bytes);
    const RunResult kept = run_curl(url, ca_file, managed.bytes, memory_file);
    std::remove(memory_file.c_str());
    const double mib = static_cast<double>(managed.bytes) / (1024.0 * 1024.0);
    if (checked) {
      checked_rates.push_back(mib / checked->seconds);
    }
    manager_rates.push_back(mib / managed.seconds);
    curl_rates.push_back(mib / fetched.seconds);
    curl_memory_rates.push_back(mib / kept.seconds);
    memory_ratios.push_back(static_cast<double>(managed.peak_growth) /
                            static_cast<double>(managed.bytes));
    std::printf(
        "round %d: manager %.1f MiB/s%s, curl %.1f MiB/s (into /dev/shm %.1f MiB/s), manager peak "
        "%.3f x payload\n",
        round + 1, manager_rates.back(),
        checked ? bench::format(" (checked %.1f MiB/s)", checked_rates.back()).c_str() : "",
        curl_rates.back(), curl_memory_rates.back(), memory_ratios.back());
  }
  const double manager = median(manager_rates);
  const double curl = median(curl_rates);
  std::vector<double> round_ratios;
  for (std::size_t i = 0; i < manager_rates.size(); ++i) {
    round_ratios.push_back(manager_rates[i] / curl_rates[i]);
  }
  const double slowest = *std::min_element(round_ratios.begin(), round_ratios.end());
  const double worst_memory = *std::max_element(memory_ratios.begin(), memory_ratios.end());
  bench::print_figure({"download throughput, median", bench::format("%.1f MiB/s", manager),
                       bench::format("curl %.1f MiB/s", curl),
                       bench::format("%.3f", manager / curl), ">= 1.00", manager / curl >= 1.0});
  const double curl_memory = median(curl_memory_rates);
  bench::print_figure({"download throughput, median, like for like",
                       bench::format("%.1f MiB/s", manager),
                       bench::format("curl into /dev/shm %.1f MiB/s", curl_memory),
                       bench::format("%.3f", manager / curl_memory), "-", false});
  // Each round's ratio to the curl run beside it, so a slow round of the machine counts for both.
  bench::print_figure({"download throughput, slowest round", bench::format("%.3f x curl", slowest),
                       "curl, same round", bench::format("%.3f", slowest), ">= 0.80",
                       slowest >= 0.8});
  if (!checked_rates.empty()) {
    const double checked = median(checked_rates);
    bench::print_figure(
        {"download throughput with the digest checked, median",
         bench::format("%.1f MiB/s", checked), bench::format("unchecked %.1f MiB/s", manager),
         bench::format("%.3f", checked / manager), ">= 0.97", checked / manager >= 0.97});
  }
  bench::print_figure({"download peak memory, worst round",
                       bench::format("%.3f x payload", worst_memory), "-", "-", "<= 1.10",
                       worst_memory <= 1.10});
  return 0;
}
