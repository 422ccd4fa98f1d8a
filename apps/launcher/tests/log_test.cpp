#include "logging/log.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "logging/log_file.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

class MemorySink final : public LogSink {
 public:
  void write_line(std::string_view line) noexcept override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// 2026-12-15 17:33:39.125 UTC.
const std::chrono::system_clock::time_point kWhen =
    std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1797356019125);

TEST(LogTest, OneLinePerCallWithTheUtcTimeAndTheWholeCauseChain) {
  const auto sink = std::make_shared<MemorySink>();
  const Log log(sink, [] { return kWhen; });
  log.info("manifest: GET https://cdn.test/latest.json?nocache=1");
  log.error("install: client",
            Error("Failed to write client.exe", Error("No space left on device (os error 28)")));
  log.error("error screen: Cannot download client: timed out\n\nPlease check your connection.");
  EXPECT_EQ(sink->lines,
            (std::vector<std::string>{
                "2026-12-15T17:33:39.125Z INFO  manifest: GET https://cdn.test/latest.json?...",
                "2026-12-15T17:33:39.125Z ERROR install: client: Failed to write client.exe: "
                "caused by: No space left on device (os error 28)",
                "2026-12-15T17:33:39.125Z ERROR error screen: Cannot download client: timed "
                "out\\n\\nPlease check your connection.",
            }));
  // Without a sink nothing happens, and nothing fails.
  Log().info("nowhere");
  Log().error("nowhere", Error("x"));
}

TEST(LogTest, TimestampsAreUtcToTheMillisecond) {
  using namespace std::chrono;
  const struct {
    system_clock::time_point time;
    std::string_view text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {kWhen, "2026-12-15T17:33:39.125Z"},
      {sys_days{2028y / February / 29} + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
       "2028-02-29T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_timestamp(c.time), c.text);
  }
}

TEST(LogTest, AddressesLoseTheirCredentialsAndQueries) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"no address here", "no address here"},
      {"https://cdn.test/client.zst", "https://cdn.test/client.zst"},
      {"proxy http://user:s3cret@127.0.0.1:8080 refused",
       "proxy http://***@127.0.0.1:8080 refused"},
      {"GET https://cdn.test/c.zst?sig=abc&exp=1#part failed",
       "GET https://cdn.test/c.zst?... failed"},
      {"(https://a:b@x.test/p?q) and https://y.test/@me",
       "(https://***@x.test/p?...) and https://y.test/@me"},
      {"ends with https://", "ends with https://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_secrets(c.in), c.out);
  }
}

std::shared_ptr<LogSink> open_and_write(const std::filesystem::path& folder, std::string_view line,
                                        LogFileLimits limits = {}) {
  auto sink = open_log_file(folder, limits);
  if (sink) {
    sink->write_line(line);
  }
  return sink;
}

// Each start begins a file; the last few runs are kept, the oldest dropped.
TEST(LogFileTest, KeepsTheLastRunsAndDropsTheOldest) {
  TempDir dir;
  const auto logs = dir / "WickerLoom" / "logs";
  for (int run = 1; run <= 5; ++run) {
    open_and_write(logs, "run " + std::to_string(run), {.max_bytes_per_run = 1024, .kept_runs = 3});
  }
  EXPECT_EQ(read_file(logs / "launcher.log"), "run 5\n");
  EXPECT_EQ(read_file(logs / "launcher.1.log"), "run 4\n");
  EXPECT_EQ(read_file(logs / "launcher.2.log"), "run 3\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logs)) {
    ++files;
  }
  EXPECT_EQ(files, 3u);
}

// A run that writes without end stops at the limit, saying so.
TEST(LogFileTest, ARunsFileStopsAtItsLimit) {
  TempDir dir;
  const auto sink = open_log_file(dir / "logs", {.max_bytes_per_run = 200, .kept_runs = 2});
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 100; ++i) {
    sink->write_line("a line of some length, number " + std::to_string(i));
  }
  const std::string text = read_file(dir / "logs" / "launcher.log");
  EXPECT_LE(text.size(), 200u);
  EXPECT_TRUE(text.starts_with("a line of some length, number 0\n"));
  EXPECT_TRUE(text.ends_with("(log full: the rest of this run is not recorded)\n"));
}

// Nothing the file system does to the log reaches the caller: a file where the folder should be,
// a folder where the file should be, an install folder that is a file. A folder in the file's
// place is moved aside like an earlier run's file when it can be.
TEST(LogFileTest, AnUnwritableLogFailsNothing) {
  const struct {
    std::string_view name;
    void (*prepare)(const std::filesystem::path& install);
    unsigned kept_runs;
    bool written;
  } cases[] = {
      {"a file named logs",
       [](const std::filesystem::path& install) { write_file(install / "logs", "in the way"); }, 5,
       false},
      {"a folder named launcher.log, moved aside",
       [](const std::filesystem::path& install) {
         std::filesystem::create_directories(install / "logs" / "launcher.log");
         write_file(install / "logs" / "launcher.log" / "inside", "x");
       },
       5, true},
      {"a folder named launcher.log, nowhere to move it",
       [](const std::filesystem::path& install) {
         std::filesystem::create_directories(install / "logs" / "launcher.log");
         write_file(install / "logs" / "launcher.log" / "inside", "x");
       },
       1, false},
      {"the install folder is a file",
       [](const std::filesystem::path& install) {
         std::filesystem::remove_all(install);
         write_file(install, "not a folder");
       },
       5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto install = dir / "WickerLoom";
    std::filesystem::create_directories(install);
    c.prepare(install);
    const auto sink = open_and_write(install / "logs", "first",
                                     {.max_bytes_per_run = 1024, .kept_runs = c.kept_runs});
    const Log log(sink, [] { return kWhen; });
    log.info("second");
    log.error("third", Error("x", Error("y")));
    std::error_code ignored;
    EXPECT_EQ(std::filesystem::is_regular_file(install / "logs" / "launcher.log", ignored),
              c.written);
    if (c.written) {
      EXPECT_EQ(read_file(install / "logs" / "launcher.log"),
                "first\n2026-12-15T17:33:39.125Z INFO  second\n"
                "2026-12-15T17:33:39.125Z ERROR third: x: caused by: y\n");
    }
  }
}

}  // namespace
}  // namespace wickerloom
