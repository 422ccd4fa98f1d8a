#pragma once

// The log as files in the install folder's "logs" folder, where support can ask a user to look:
// this run's lines in launcher.log, the runs before in launcher.1.log (the last) and up, the
// oldest dropped, each run's file cut off at a size, so the folder stays small whatever happens.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "logging/log.hpp"

namespace wickerloom {

struct LogFileLimits {
  std::uint64_t max_bytes_per_run = 512 * 1024;
  unsigned kept_runs = 5;  // this one included
};

// The file name of run `age` (0: this run) in the logs folder.
std::filesystem::path log_file_name(unsigned age);

// Makes `folder` if it is missing, moves the earlier runs' files up by one and starts this run's.
// Never fails: when the folder or the file cannot be made or written (no rights, a file in the
// way, a full disk), the sink writes nothing, or stops writing, and the launcher carries on. Only
// when not even that can be made is there no sink (a Log without one writes nowhere).
std::shared_ptr<LogSink> open_log_file(const std::filesystem::path& folder,
                                       LogFileLimits limits = {});

}  // namespace wickerloom
