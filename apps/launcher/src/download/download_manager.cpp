#include "download/download_manager.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <utility>

#include "common/overloaded.hpp"
#include "download/trailing_digest.hpp"
#include "integrity/sha256.hpp"

namespace wickerloom {
namespace {

// What the size pass learnt of an item: its length, and the validator a resumed download names
// in If-Range so that it never continues a body that has changed on the server since.
struct Announcement {
  std::optional<std::uint64_t> length;
  std::optional<std::string> validator;
};

// The validator an If-Range may carry: a strong ETag, else the Last-Modified date. A weak ETag
// ("W/...") says only that two bodies mean the same, not that their bytes are; ranges need bytes.
std::optional<std::string> range_validator(const HttpsResponseHead& head) {
  if (head.etag && !head.etag->starts_with("W/")) {
    return head.etag;
  }
  return head.last_modified;
}

bool is_server_error(long status) {
  return status >= 500 && status <= 599;
}

// One item of the download pass: the request that fetches it, the messages that tell the launcher
// about it, and the resumption of a body that broke off on the way.
class ItemDownload {
 public:
  // `announced` is what the size pass learnt (its answer to HEAD), if anything; without a length
  // the body may grow to `unannounced_limit`.
  ItemDownload(std::string url, std::uint64_t index, Sender<DownloadMessage> sender,
               Announcement announced, const HttpsSettings& settings,
               std::optional<std::string> sha256 = std::nullopt)
      : url_(std::move(url)),
        index_(index),
        sender_(std::move(sender)),
        announced_(announced.length),
        limit_(announced.length.value_or(settings.unannounced_size_limit)),
        validator_(std::move(announced.validator)),
        max_resumes_(settings.download_resumes),
        backoff_(settings.resume_backoff),
        longest_wait_(settings.longest_resume_wait),
        expected_sha256_(std::move(sha256)) {}
  ItemDownload(const ItemDownload&) = delete;
  ItemDownload& operator=(const ItemDownload&) = delete;
  ItemDownload(ItemDownload&&) = delete;  // the request's callbacks point at this object
  ItemDownload& operator=(ItemDownload&&) = delete;

  void announce() const { sender_.send({DownloadMessage::Started{index_}}); }

  HttpsRequest request() {
    return HttpsRequest{
        .url = url_,
        .on_head = [this](const HttpsResponseHead& head) { return on_head(head); },
        .on_body = [this](std::span<const std::uint8_t> piece) { return on_body(piece); },
        .on_end = [this](const HttpsOutcome& outcome) { on_end(outcome); },
        .again = [this](const HttpsOutcome& outcome,
                        HttpsRequest& next) { return again(outcome, next); },
    };
  }

 private:
  // How the answer in hand came to an end before its body was whole, when it did.
  enum class Stop {
    None,
    Final,      // nothing more to try: a 4xx, too large, out of memory
    Transient,  // a 5xx: worth asking again later
    Restart,    // the answer does not continue the body: start it over
  };

  bool on_head(const HttpsResponseHead& head) {
    stop_ = Stop::None;
    if (resuming_from_) {
      return on_resumed_head(head);
    }
    if (head.status < 200 || head.status > 299) {
      return stop(is_server_error(head.status) ? Stop::Transient : Stop::Final,
                  "HTTP " + status_text(head.status));
    }
    return start_body(head);
  }

  // The answer to "Range: bytes=N-" with If-Range.
  bool on_resumed_head(const HttpsResponseHead& head) {
    const std::uint64_t from = *resuming_from_;
    if (head.status == 200) {
      // The server sends the whole body again (it ignores ranges, or the validator changed).
      return start_body(head);
    }
    if (head.status == 416) {
      return stop(Stop::Restart, "the server could not send bytes " + std::to_string(from) +
                                     " on (HTTP " + status_text(head.status) + ")");
    }
    if (head.status != 206) {
      return stop(is_server_error(head.status) ? Stop::Transient : Stop::Final,
                  "HTTP " + status_text(head.status));
    }
    const std::optional<ContentRange>& range = head.content_range;
    if (!range || range->first != from || range->total != limit_ || range->last + 1 != limit_) {
      return stop(Stop::Restart, "the server sent " + describe(range) + " for bytes " +
                                     std::to_string(from) + " to " + std::to_string(limit_ - 1) +
                                     " of " + std::to_string(limit_));
    }
    if (const auto validator = range_validator(head); validator && validator != validator_) {
      return stop(Stop::Restart, "the file changed on the server");
    }
    return true;
  }

  static std::string describe(const std::optional<ContentRange>& range) {
    if (!range) {
      return "no usable Content-Range";
    }
    return "bytes " + std::to_string(range->first) + " to " + std::to_string(range->last) +
           (range->total ? " of " + std::to_string(*range->total) : "");
  }

  // A 2xx answer carrying the body from its first byte.
  bool start_body(const HttpsResponseHead& head) {
    if (head.content_length) {
      if (*head.content_length > limit_) {
        return stop(Stop::Final, too_large());
      }
      announced_ = head.content_length;
      limit_ = *head.content_length;
    }
    if (head.content_length.value_or(0) > 0) {
      sender_.send({DownloadMessage::SizeKnown{index_, *head.content_length}});
    }
    validator_ = range_validator(head);
    digest_.reset();  // it reads the body it replaces
    const bool had_bytes = !body_.empty();
    body_ = ByteBuffer(static_cast<std::size_t>(limit_));
    if (had_bytes) {
      // The bars go back to the start too: what arrived before is gone.
      sender_.send({DownloadMessage::Progress{index_, 0}});
    }
    if (expected_sha256_) {
      // Hashed as the bytes arrive: checking the payload then costs no pass of its own.
      Result<Sha256> hasher = Sha256::create();
      if (!hasher) {
        return stop(Stop::Final, hasher.error().message());
      }
      digest_ = std::make_unique<TrailingDigest>(std::move(*hasher));
    }
    return true;
  }

  bool stop(Stop kind, std::string why) {
    stop_ = kind;
    failure_ = std::move(why);
    return false;
  }

  [[nodiscard]] std::string too_large() const {
    return announced_
               ? "Download of " + url_ + " is larger than the " + std::to_string(*announced_) +
                     " bytes the server announced"
               : "Download of " + url_ + " is larger than " + std::to_string(limit_) + " bytes";
  }

  bool on_body(std::span<const std::uint8_t> piece) {
    if (piece.size() > limit_ - body_.size()) {
      return stop(Stop::Final, too_large());
    }
    if (!body_.append(piece)) {
      return stop(Stop::Final, "Out of memory while downloading " + url_);
    }
    received_any_ = true;
    if (digest_) {
      digest_->advance(body_.data(), body_.size());
    }
    sender_.send({DownloadMessage::Progress{index_, body_.size()}});
    return true;
  }

  // Whether, and when, the request goes out again; `next` becomes that request.
  std::optional<std::chrono::milliseconds> again(const HttpsOutcome& outcome, HttpsRequest& next) {
    if (stop_ == Stop::Restart) {
      if (restarted_) {
        failure_ = "Download of " + url_ + " could not be resumed: " + *failure_;
        return std::nullopt;
      }
      restarted_ = true;
      return resume_from(std::nullopt, std::chrono::milliseconds(0), outcome, next);
    }
    const bool broke_off = stop_ == Stop::Transient || (stop_ == Stop::None && outcome.interrupted);
    if (!broke_off || !received_any_ || resumes_made_ >= max_resumes_) {
      return std::nullopt;
    }
    auto wait = backoff_ * (1 << std::min(resumes_made_++, 16));
    if (outcome.head && outcome.head->retry_after) {
      wait = std::max<std::chrono::milliseconds>(wait, *outcome.head->retry_after);
    }
    // Without a validator a range could splice two different files: only a fresh start is safe.
    return resume_from(validator_ && !body_.empty() ? std::optional(body_.size()) : std::nullopt,
                       std::min(wait, longest_wait_), outcome, next);
  }

  std::chrono::milliseconds resume_from(std::optional<std::uint64_t> from,
                                        std::chrono::milliseconds wait, const HttpsOutcome& outcome,
                                        HttpsRequest& next) {
    std::string cause = failure_ ? *failure_ : outcome.error.value_or("no reason given");
    sender_.send({DownloadMessage::Resuming{index_, from, wait, std::move(cause)}});
    resuming_from_ = from;
    stop_ = Stop::None;
    failure_.reset();
    next.headers.clear();
    if (from) {
      next.headers.push_back("Range: bytes=" + std::to_string(*from) + "-");
      next.headers.push_back("If-Range: " + *validator_);
    }
    return wait;
  }

  void on_end(const HttpsOutcome& outcome) {
    if (failure_ || outcome.error) {
      digest_.reset();
      body_ = ByteBuffer();  // a partial body is of no use to anyone
      sender_.send({DownloadMessage::Failed{index_, failure_ ? *failure_ : *outcome.error}});
      return;
    }
    body_.finish();
    if (expected_sha256_) {
      Result<std::string> digest =
          digest_ ? digest_->finish() : std::unexpected(Error("no digest"));
      digest_.reset();
      if (!digest || *digest != *expected_sha256_) {
        body_ = ByteBuffer();
        sender_.send({DownloadMessage::Failed{index_, "Checksum mismatch for " + url_}});
        return;
      }
    }
    sender_.send({DownloadMessage::Completed{index_, std::move(body_)}});
  }

  std::string url_;
  std::uint64_t index_;
  Sender<DownloadMessage> sender_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t limit_;
  std::optional<std::string> validator_;
  int max_resumes_;
  int resumes_made_ = 0;
  std::chrono::milliseconds backoff_;
  std::chrono::milliseconds longest_wait_;
  // The offset the request in flight asked the body to continue from; nothing for the whole body.
  std::optional<std::uint64_t> resuming_from_;
  bool received_any_ = false;
  bool restarted_ = false;  // a body that could not be continued has been started over once
  ByteBuffer body_;
  std::optional<std::string> expected_sha256_;
  // After the body, so that it goes first: its thread reads the body.
  std::unique_ptr<TrailingDigest> digest_;
  Stop stop_ = Stop::None;
  std::optional<std::string> failure_;
};

DownloadItem* item_at(DownloadProgress& progress, std::uint64_t index) {
  return index < progress.items.size() ? &progress.items[static_cast<std::size_t>(index)] : nullptr;
}

template <class Member>
std::uint64_t sum_of(const DownloadProgress& progress, Member member) {
  return std::accumulate(
      progress.items.begin(), progress.items.end(), std::uint64_t{0},
      [member](std::uint64_t sum, const DownloadItem& item) { return sum + item.*member; });
}

}  // namespace

DownloadProgress DownloadProgress::for_requests(const std::vector<DownloadRequest>& requests) {
  DownloadProgress progress;
  progress.items.reserve(requests.size());
  for (const DownloadRequest& request : requests) {
    progress.items.push_back(DownloadItem{.name = request.name});
  }
  return progress;
}

DownloadManager DownloadManager::start(const std::shared_ptr<Runtime>& runtime,
                                       std::vector<DownloadRequest> requests,
                                       HttpsSettings settings) {
  auto [sender, receiver] = make_channel<DownloadMessage>();
  runtime->spawn([requests = std::move(requests), sender = std::move(sender),
                  settings = std::move(settings)]() mutable {
    download_all(std::move(requests), std::move(sender), settings);
  });
  return DownloadManager{std::move(receiver)};
}

void DownloadManager::download_all(std::vector<DownloadRequest> requests,
                                   Sender<DownloadMessage> sender, const HttpsSettings& settings) {
  auto client = HttpsClient::create(settings);
  if (!client) {
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
      sender.send({DownloadMessage::SizeKnown{index, 0}});
    }
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
      sender.send({DownloadMessage::Started{index}});
      sender.send({DownloadMessage::Failed{index, client.error().message()}});
    }
    sender.send({DownloadMessage::AllFinished{}});
    return;
  }

  // Size pass: every HEAD at once; any failure or missing length reads as 0.
  std::vector<Announcement> announced(requests.size());
  std::vector<HttpsRequest> heads;
  heads.reserve(requests.size());
  for (std::uint64_t index = 0; index < requests.size(); ++index) {
    heads.push_back(HttpsRequest{
        .url = requests[static_cast<std::size_t>(index)].url,
        .head_only = true,
        .on_end = [&sender, &announced, index](const HttpsOutcome& outcome) {
          const bool answered = !outcome.error && outcome.head && outcome.head->status >= 200 &&
                                outcome.head->status <= 299;
          const auto length = outcome.head ? outcome.head->content_length : std::nullopt;
          if (answered && length.value_or(0) > 0) {
            announced[static_cast<std::size_t>(index)] = {length, range_validator(*outcome.head)};
          }
          sender.send({DownloadMessage::SizeKnown{index, length.value_or(0)}});
        }});
  }
  client->perform(heads);

  // Download pass: every GET at once, on the same client so connections are reused.
  std::vector<std::unique_ptr<ItemDownload>> items;
  std::vector<HttpsRequest> gets;
  items.reserve(requests.size());
  gets.reserve(requests.size());
  for (std::uint64_t index = 0; index < requests.size(); ++index) {
    auto& request = requests[static_cast<std::size_t>(index)];
    items.push_back(std::make_unique<ItemDownload>(std::move(request.url), index, sender,
                                                   announced[static_cast<std::size_t>(index)],
                                                   settings, std::move(request.sha256)));
    items.back()->announce();
    gets.push_back(items.back()->request());
  }
  client->perform(gets);

  sender.send({DownloadMessage::AllFinished{}});
}

void DownloadManager::download_with_progress(HttpsClient& client, const std::string& url,
                                             std::uint64_t index, Sender<DownloadMessage> sender) {
  ItemDownload item(url, index, std::move(sender), Announcement{}, client.settings());
  item.announce();
  std::array requests{item.request()};
  client.perform(requests);
}

void apply_download_message(DownloadProgress& progress, SpeedTracker& tracker,
                            DownloadMessage message, std::chrono::steady_clock::time_point now) {
  std::visit(Overloaded{
                 [&](DownloadMessage::SizeKnown& size) {
                   if (DownloadItem* item = item_at(progress, size.index)) {
                     item->total_bytes = size.total_bytes;
                     if (item->status.kind == DownloadStatus::Pending) {
                       item->status.kind = DownloadStatus::Queried;
                     }
                   }
                   progress.total_bytes = sum_of(progress, &DownloadItem::total_bytes);
                 },
                 [&](DownloadMessage::Started& started) {
                   if (DownloadItem* item = item_at(progress, started.index)) {
                     item->status = {DownloadStatus::Downloading, {}};
                   }
                 },
                 [&](DownloadMessage::Progress& received) {
                   if (DownloadItem* item = item_at(progress, received.index)) {
                     item->downloaded_bytes = received.downloaded_bytes;
                   }
                   progress.downloaded_bytes = sum_of(progress, &DownloadItem::downloaded_bytes);
                   progress.speed = tracker.update(progress.downloaded_bytes, now);
                   const double estimate = tracker.current_speed();
                   if (estimate > 100.0) {
                     const std::uint64_t remaining =
                         progress.total_bytes > progress.downloaded_bytes
                             ? progress.total_bytes - progress.downloaded_bytes
                             : 0;
                     progress.eta_seconds = static_cast<double>(remaining) / estimate;
                   } else {
                     progress.eta_seconds.reset();
                   }
                 },
                 // Its bytes so far stay counted until the body starts over (Progress 0).
                 [](DownloadMessage::Resuming&) {},
                 [&](DownloadMessage::Completed& completed) {
                   if (DownloadItem* item = item_at(progress, completed.index)) {
                     item->status = {DownloadStatus::Downloaded, {}};
                     item->data = std::move(completed.data);
                   }
                 },
                 [&](DownloadMessage::Failed& failed) {
                   if (DownloadItem* item = item_at(progress, failed.index)) {
                     item->status = {DownloadStatus::Failed, std::move(failed.error)};
                   }
                 },
                 // The hand-off of the bodies belongs to the launcher.
                 [](DownloadMessage::AllFinished&) {},
             },
             message.value);
}

}  // namespace wickerloom
