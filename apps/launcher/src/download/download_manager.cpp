#include "download/download_manager.hpp"

#include <memory>
#include <numeric>
#include <utility>

#include "common/overloaded.hpp"
#include "download/trailing_digest.hpp"
#include "integrity/sha256.hpp"

namespace wickerloom {
namespace {

// One item of the download pass: the request that fetches it, and the messages that tell the
// launcher about it.
class ItemDownload {
 public:
  // `announced` is the size the server gave before the download (its answer to HEAD), if any;
  // without one the body may grow to `unannounced_limit`.
  ItemDownload(std::string url, std::uint64_t index, Sender<DownloadMessage> sender,
               std::optional<std::uint64_t> announced, std::uint64_t unannounced_limit,
               std::optional<std::string> sha256 = std::nullopt)
      : url_(std::move(url)),
        index_(index),
        sender_(std::move(sender)),
        announced_(announced),
        limit_(announced.value_or(unannounced_limit)),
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
    };
  }

 private:
  bool on_head(const HttpsResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure_ = "HTTP " + status_text(head.status);
      return false;
    }
    if (head.content_length) {
      if (*head.content_length > limit_) {
        failure_ = too_large();
        return false;
      }
      announced_ = head.content_length;
      limit_ = *head.content_length;
    }
    if (head.content_length.value_or(0) > 0) {
      sender_.send({DownloadMessage::SizeKnown{index_, *head.content_length}});
    }
    digest_.reset();  // it reads the body it replaces
    body_ = ByteBuffer(static_cast<std::size_t>(limit_));
    if (expected_sha256_) {
      // Hashed as the bytes arrive: checking the payload then costs no pass of its own.
      Result<Sha256> hasher = Sha256::create();
      if (!hasher) {
        failure_ = hasher.error().message();
        return false;
      }
      digest_ = std::make_unique<TrailingDigest>(std::move(*hasher));
    }
    return true;
  }

  [[nodiscard]] std::string too_large() const {
    return announced_
               ? "Download of " + url_ + " is larger than the " + std::to_string(*announced_) +
                     " bytes the server announced"
               : "Download of " + url_ + " is larger than " + std::to_string(limit_) + " bytes";
  }

  bool on_body(std::span<const std::uint8_t> piece) {
    if (piece.size() > limit_ - body_.size()) {
      failure_ = too_large();
      return false;
    }
    if (!body_.append(piece)) {
      failure_ = "Out of memory while downloading " + url_;
      return false;
    }
    if (digest_) {
      digest_->advance(body_.data(), body_.size());
    }
    sender_.send({DownloadMessage::Progress{index_, body_.size()}});
    return true;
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
  ByteBuffer body_;
  std::optional<std::string> expected_sha256_;
  // After the body, so that it goes first: its thread reads the body.
  std::unique_ptr<TrailingDigest> digest_;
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
  std::vector<std::optional<std::uint64_t>> announced(requests.size());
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
            announced[static_cast<std::size_t>(index)] = length;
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
    items.push_back(std::make_unique<ItemDownload>(
        std::move(request.url), index, sender, announced[static_cast<std::size_t>(index)],
        settings.unannounced_size_limit, std::move(request.sha256)));
    items.back()->announce();
    gets.push_back(items.back()->request());
  }
  client->perform(gets);

  sender.send({DownloadMessage::AllFinished{}});
}

void DownloadManager::download_with_progress(HttpsClient& client, const std::string& url,
                                             std::uint64_t index, Sender<DownloadMessage> sender) {
  ItemDownload item(url, index, std::move(sender), std::nullopt,
                    client.settings().unannounced_size_limit);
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
