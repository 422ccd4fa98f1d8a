// Measures a whole download run against the curl command fetching the same URL: throughput of
// each, alternating so both see the same machine, the run's peak memory over the payload, and
// the CPU time (user and system) the downloading process spends per MiB: the manager's own
// process, curl's alone (not the server's). With the payload's file, sha256sum's CPU per MiB of
// it too, the cost a checked download adds at best.
//
//   download_bench URL CA_FILE [ROUNDS [SHA256 [PAYLOAD_FILE]]]
//
// bench/run-download-bench sets up a local TLS server and calls this; see the README.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "download/byte_buffer.hpp"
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
  double cpu_seconds = 0;         // user and system time of the downloading process
};

// User and system time so far of this process (all its threads) or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

RunResult run_manager(const std::shared_ptr<Runtime>& runtime, const std::string& url,
                      const HttpsSettings& settings,
                      std::optional<std::string> sha256 = std::nullopt) {
  const std::uint64_t resident_before = status_field("VmRSS");
  reset_peak_memory();
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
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
  result.cpu_seconds = cpu_seconds(RUSAGE_SELF) - cpu_before;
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
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed: %s\n", command.c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), bytes, 0,
          cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

// sha256sum over `file`, its CPU time.
double sha256sum_cpu(const std::string& file) {
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(("sha256sum '" + file + "' >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "sha256sum failed on %s\n", file.c_str());
    std::exit(1);
  }
  return cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
}

// CPU milliseconds per MiB of a buffer given `bytes` in the pieces a TLS receive hands over, as
// the manager's is, and nothing else: the cost of fresh memory on this machine, which curl into
// /dev/null never pays and curl into /dev/shm pays inside the kernel.
double buffer_cpu_per_mib(std::uint64_t bytes) {
  const std::vector<std::uint8_t> piece(16 * 1024, 0x5a);
  ByteBuffer buffer(static_cast<std::size_t>(bytes));
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - done));
    if (!buffer.append(std::span(piece).first(size))) {
      std::fprintf(stderr, "the buffer refused %llu bytes\n",
                   static_cast<unsigned long long>(bytes));
      std::exit(1);
    }
  }
  buffer.finish();  // its committing thread's time is counted once the thread has ended
  return (cpu_seconds(RUSAGE_SELF) - cpu_before) * 1000 /
         (static_cast<double>(bytes) / (1024.0 * 1024.0));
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
  const std::optional<std::string> payload_file =
      argc > 5 ? std::optional<std::string>(argv[5]) : std::nullopt;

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
  // CPU milliseconds per MiB of each kind of run.
  std::vector<double> manager_cpu, checked_cpu, curl_cpu, curl_memory_cpu, sha256sum_cpus,
      buffer_cpu;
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
    buffer_cpu.push_back(buffer_cpu_per_mib(managed.bytes));
    const double mib = static_cast<double>(managed.bytes) / (1024.0 * 1024.0);
    if (checked) {
      checked_rates.push_back(mib / checked->seconds);
      checked_cpu.push_back(checked->cpu_seconds * 1000 / mib);
    }
    manager_cpu.push_back(managed.cpu_seconds * 1000 / mib);
    curl_cpu.push_back(fetched.cpu_seconds * 1000 / mib);
    curl_memory_cpu.push_back(kept.cpu_seconds * 1000 / mib);
    if (payload_file) {
      sha256sum_cpus.push_back(sha256sum_cpu(*payload_file) * 1000 / mib);
    }
    manager_rates.push_back(mib / managed.seconds);
    curl_rates.push_back(mib / fetched.seconds);
    curl_memory_rates.push_back(mib / kept.seconds);
    memory_ratios.push_back(static_cast<double>(managed.peak_growth) /
                            static_cast<double>(managed.bytes));
    std::printf(
        "round %d: manager %.1f MiB/s%s, curl %.1f MiB/s (into /dev/shm %.1f MiB/s), manager peak "
        "%.3f x payload; CPU per MiB: manager %.2f ms%s, curl %.2f ms (into /dev/shm %.2f ms), "
        "the buffer alone %.2f ms\n",
        round + 1, manager_rates.back(),
        checked ? bench::format(" (checked %.1f MiB/s)", checked_rates.back()).c_str() : "",
        curl_rates.back(), curl_memory_rates.back(), memory_ratios.back(), manager_cpu.back(),
        checked ? bench::format(" (checked %.2f ms)", checked_cpu.back()).c_str() : "",
        curl_cpu.back(), curl_memory_cpu.back(), buffer_cpu.back());
  }
  const double manager = median(manager_rates);
  const double curl = median(curl_rates);
  std::vector<double> round_ratios;
  for (std::size_t i = 0; i < manager_rates.size(); ++i) {
    round_ratios.push_back(manager_rates[i] / curl_rates[i]);
  }
  const double slowest = *std::min_element(round_ratios.begin(), round_ratios.end());
  std::vector<double> like_ratios;
  for (std::size_t i = 0; i < manager_rates.size(); ++i) {
    like_ratios.push_back(manager_rates[i] / curl_memory_rates[i]);
  }
  const double slowest_like = *std::min_element(like_ratios.begin(), like_ratios.end());
  const double worst_memory = *std::max_element(memory_ratios.begin(), memory_ratios.end());
  bench::print_figure({"download throughput, median", bench::format("%.1f MiB/s", manager),
                       bench::format("curl %.1f MiB/s", curl),
                       bench::format("%.3f", manager / curl), ">= 1.00", manager / curl >= 1.0});
  const double curl_memory = median(curl_memory_rates);
  bench::print_figure(
      {"download throughput, median, like for like", bench::format("%.1f MiB/s", manager),
       bench::format("curl into /dev/shm %.1f MiB/s", curl_memory),
       bench::format("%.3f", manager / curl_memory), ">= 0.95", manager / curl_memory >= 0.95});
  // Each round's ratio to the curl run beside it, so a slow round of the machine counts for both.
  bench::print_figure({"download throughput, slowest round", bench::format("%.3f x curl", slowest),
                       "curl, same round", bench::format("%.3f", slowest), ">= 0.80",
                       slowest >= 0.8});
  bench::print_figure({"download throughput, slowest round, like for like",
                       bench::format("%.3f x curl into /dev/shm", slowest_like),
                       "curl into /dev/shm, same round", bench::format("%.3f", slowest_like),
                       ">= 0.80", slowest_like >= 0.8});
  if (!checked_rates.empty()) {
    const double checked = median(checked_rates);
    bench::print_figure(
        {"download throughput with the digest checked, median",
         bench::format("%.1f MiB/s", checked), bench::format("unchecked %.1f MiB/s", manager),
         bench::format("%.3f", checked / manager), ">= 0.97", checked / manager >= 0.97});
  }
  const std::string rate =
      std::getenv("WICKERLOOM_BENCH_RATE") != nullptr
          ? std::string(", server held to ") + std::getenv("WICKERLOOM_BENCH_RATE") + " bytes/s"
          : std::string(", unlimited loopback");
  const double curl_cpu_median = median(curl_cpu);
  const double curl_memory_cpu_median = median(curl_memory_cpu);
  const double manager_cpu_median = median(manager_cpu);
  bench::print_figure({"download CPU per MiB, curl into /dev/null" + rate,
                       bench::format("%.2f ms", curl_cpu_median), "-", "-", "-", false});
  bench::print_figure({"download CPU per MiB, unchecked" + rate,
                       bench::format("%.2f ms", manager_cpu_median),
                       bench::format("curl into /dev/shm %.2f ms", curl_memory_cpu_median),
                       bench::format("%.3f", manager_cpu_median / curl_memory_cpu_median),
                       "<= 1.10", manager_cpu_median <= 1.1 * curl_memory_cpu_median});
  // Fresh memory costs what the system makes it cost at that moment: on the virtual machines we
  // measured, the host takes back memory that was left free and faults it in again at the first
  // touch, so the same 256 MiB cost a tenth of a millisecond per MiB in one round and two in the
  // next. The range is the figure.
  const auto [cheapest_buffer, dearest_buffer] = std::ranges::minmax(buffer_cpu);
  bench::print_figure({"download CPU per MiB, the buffer alone" + rate,
                       bench::format("%.2f ms", median(buffer_cpu)) +
                           bench::format(" (%.2f", cheapest_buffer) +
                           bench::format(" to %.2f)", dearest_buffer),
                       "-", "-", "-", false});
  if (!checked_cpu.empty() && !sha256sum_cpus.empty()) {
    const double checked_cpu_median = median(checked_cpu);
    const double budget = curl_memory_cpu_median + median(sha256sum_cpus);
    bench::print_figure({"download CPU per MiB, checked" + rate,
                         bench::format("%.2f ms", checked_cpu_median),
                         bench::format("curl into /dev/shm and sha256sum %.2f ms", budget),
                         bench::format("%.3f", checked_cpu_median / budget), "<= 1.10",
                         checked_cpu_median <= 1.1 * budget});
  }
  bench::print_figure({"download peak memory, worst round",
                       bench::format("%.3f x payload", worst_memory), "-", "-", "<= 1.10",
                       worst_memory <= 1.10});
  return 0;
}
