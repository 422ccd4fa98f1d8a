#pragma once

// Background downloads of a short list of files, reported through a channel: a size pass that
// asks for every file's length at once, then a download pass that fetches every file at once,
// one progress message per piece of body, and finally AllFinished. A body that breaks off on the
// way is resumed where it stopped (see HttpsSettings::download_resumes).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "download/byte_buffer.hpp"
#include "download/progress_record.hpp"
#include "download/speed_tracker.hpp"
#include "net/https.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace wickerloom {

// One file to fetch; its position in the list is its index in every message.
struct DownloadRequest {
  std::string name;  // shown to the user
  std::string url;
  // The SHA-256 the body must have (lower-case hex), when the release names one: a body that
  // differs fails with "Checksum mismatch for {url}" and is dropped.
  std::optional<std::string> sha256 = {};
};

struct DownloadMessage {
  struct SizeKnown {
    std::uint64_t index;
    std::uint64_t total_bytes;
  };
  struct Started {
    std::uint64_t index;
  };
  struct Progress {
    std::uint64_t index;
    std::uint64_t downloaded_bytes;  // for that item so far
  };
  // The item's transfer broke off (`cause`) and goes out again after `wait`: from byte `from`
  // on, or from the start when nothing.
  struct Resuming {
    std::uint64_t index;
    std::optional<std::uint64_t> from;
    std::chrono::milliseconds wait;
    std::string cause;
  };
  struct Completed {
    std::uint64_t index;
    ByteBuffer data;
  };
  struct Failed {
    std::uint64_t index;
    std::string error;
  };
  struct AllFinished {};

  std::variant<SizeKnown, Started, Progress, Resuming, Completed, Failed, AllFinished> value;
};

class DownloadManager {
 public:
  // Starts a run on the runtime and returns at once; nothing touches the network on this thread.
  static DownloadManager start(const std::shared_ptr<Runtime>& runtime,
                               std::vector<DownloadRequest> requests, HttpsSettings settings);

  // The next message, or nothing when none is waiting or the run is over. Never waits.
  std::optional<DownloadMessage> poll() { return receiver.try_recv(); }

  // The whole run, on the calling thread: the size pass, the download pass, AllFinished.
  static void download_all(std::vector<DownloadRequest> requests, Sender<DownloadMessage> sender,
                           const HttpsSettings& settings);

  // The download of one item alone, with its messages from Started to Completed or Failed.
  static void download_with_progress(HttpsClient& client, const std::string& url,
                                     std::uint64_t index, Sender<DownloadMessage> sender);

  Receiver<DownloadMessage> receiver;
};

// Applies one message (all but AllFinished, whose hand-off is the launcher's) to the progress
// record. A Completed body is moved into its item, so the message is taken by value.
void apply_download_message(DownloadProgress& progress, SpeedTracker& tracker,
                            DownloadMessage message, std::chrono::steady_clock::time_point now);

}  // namespace wickerloom
