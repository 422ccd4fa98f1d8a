#pragma once

// The progress of a download run as the launcher keeps it and the progress screen draws it: per
// file, its state, its sizes and, once complete, its body; over all, the sums, the rate and the
// time left. Plain data, apart from the download manager that fills it, so a screen can draw it
// without the network or the runtime coming along.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "download/byte_buffer.hpp"

namespace wickerloom {

struct DownloadRequest;

struct DownloadStatus {
  enum Kind { Pending, Queried, Downloading, Downloaded, Done, Failed };
  Kind kind = Pending;
  std::string error;  // why, when Failed

  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};

struct DownloadItem {
  std::string name;
  std::optional<ByteBuffer> data = {};  // the whole body once it has arrived
  DownloadStatus status = {};
  std::uint64_t total_bytes = 0;  // 0 while no size is known
  std::uint64_t downloaded_bytes = 0;
};

// What the progress screen draws; rebuilt whenever a run starts.
struct DownloadProgress {
  std::vector<DownloadItem> items;
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded_bytes = 0;
  double speed = 0.0;                 // bytes per second
  std::optional<double> eta_seconds;  // until every byte is in

  // The record at the start of a run: one pending item per request (download_manager.hpp).
  static DownloadProgress for_requests(const std::vector<DownloadRequest>& requests);
};

}  // namespace wickerloom
