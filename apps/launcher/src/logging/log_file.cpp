#include "logging/log_file.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "logging/log.hpp"

namespace wickerloom {
namespace {

constexpr std::string_view kFullLine = "(log full: the rest of this run is not recorded)";

class FileSink final : public LogSink {
 public:
  FileSink(const std::filesystem::path& file, std::uint64_t max_bytes)
      : out_(file, std::ios::binary | std::ios::app), max_bytes_(max_bytes) {}

  void write_line(std::string_view line) noexcept override {
    try {
      const std::lock_guard lock(mutex_);
      if (!out_ || full_) {
        return;
      }
      // Room is kept for the line that says the rest is missing.
      if (written_ + line.size() + 1 + kFullLine.size() + 1 > max_bytes_) {
        full_ = true;
        put(kFullLine);
        return;
      }
      put(line);
    } catch (...) {  // a lock or a stream that failed: the line is lost, the run goes on
    }
  }

 private:
  void put(std::string_view line) {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
    // Each line reaches the file at once: a launcher that is killed or crashes keeps its record.
    out_.flush();
    written_ += line.size() + 1;
  }

  std::mutex mutex_;
  std::ofstream out_;
  std::uint64_t max_bytes_;
  std::uint64_t written_ = 0;
  bool full_ = false;
};

}  // namespace

std::filesystem::path log_file_name(unsigned age) {
  return age == 0 ? std::filesystem::path("launcher.log")
                  : std::filesystem::path("launcher." + std::to_string(age) + ".log");
}

std::shared_ptr<LogSink> open_log_file(const std::filesystem::path& folder, LogFileLimits limits) {
  try {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const unsigned kept = limits.kept_runs > 0 ? limits.kept_runs : 1;
    // Oldest first, so that each rename finds its target free. A rename that fails (the file of
    // another launcher still running, on Windows) leaves that file where it is; this run then
    // appends to it, which loses nothing.
    std::filesystem::remove(folder / log_file_name(kept - 1), ignored);
    for (unsigned age = kept - 1; age > 0; --age) {
      std::filesystem::rename(folder / log_file_name(age - 1), folder / log_file_name(age),
                              ignored);
    }
    return std::make_shared<FileSink>(folder / log_file_name(0), limits.max_bytes_per_run);
  } catch (...) {  // out of memory, or a path that cannot be converted: no log, but a launcher
    return nullptr;
  }
}

}  // namespace wickerloom
