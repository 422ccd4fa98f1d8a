/*
 * Answers requests for an in-memory file by playing a script of steps, so tests can drive a
 * resuming download through failures. answer() picks the step and copies the shared state under
 * the mutex, then builds the headers and a content provider from those copies without holding it.
 * The provider is registered with the full remaining length but may send less, which is how a
 * transfer breaks off.
 */
#include "support/resumable_file.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace wickerloom::test {
namespace {

// "bytes=N-" gives N; anything else the whole file.
std::size_t range_start(const std::string& range) {
  if (!range.starts_with("bytes=") || !range.ends_with("-")) {
    return 0;
  }
  // "bytes=100-" has 10 characters, so this takes 10 - 7 = 3 digits from index 6: 100.
  return static_cast<std::size_t>(std::stoull(range.substr(6, range.size() - 7)));
}

}  // namespace

ResumableFile::ResumableFile(std::string body)
    : body_(std::make_shared<const std::string>(std::move(body))) {}

// The contents and the on_cut action carry over from the previous script.
void ResumableFile::script(std::vector<Step> steps) {
  const std::lock_guard lock(mutex_);
  steps_ = std::move(steps);
  next_ = 0;
  asked_.clear();
  etag_ = "\"v1\"";
}

void ResumableFile::on_cut(std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  on_cut_ = std::move(action);
}

void ResumableFile::replace(std::string body, std::string etag) {
  const std::lock_guard lock(mutex_);
  body_ = std::make_shared<const std::string>(std::move(body));
  etag_ = std::move(etag);
}

std::vector<ResumableFile::Asked> ResumableFile::asked() {
  const std::lock_guard lock(mutex_);
  return asked_;
}

std::string ResumableFile::body() {
  const std::lock_guard lock(mutex_);
  return *body_;
}

void ResumableFile::answer(const httplib::Request& request, httplib::Response& response,
                           const TlsServer& server) {
  using namespace std::chrono_literals;
  // Ranges are answered here; left in the request the library would cut the body again.
  const_cast<httplib::Request&>(request).ranges.clear();
  Step step{Answer::Whole};
  std::string etag;
  std::shared_ptr<const std::string> body;
  std::function<void()> on_cut;
  {
    const std::lock_guard lock(mutex_);
    // Only a GET uses up a step and is logged; a HEAD, say, is answered as Whole.
    if (request.method == "GET") {
      asked_.push_back({request.get_header_value("Range"), request.get_header_value("If-Range")});
      if (next_ < steps_.size()) {
        step = steps_[next_++];
      }
      // Changed before the copy below, so this very answer carries the new ETag and an If-Range
      // naming "v1" no longer matches. The contents stay the same.
      if (step.answer == Answer::NewVersion) {
        etag_ = "\"v2\"";
      }
    }
    // The provider runs after the lock is released; sharing ownership keeps these contents alive
    // even if replace() swaps them meanwhile.
    etag = etag_;
    body = body_;
    on_cut = on_cut_;
  }
  const std::size_t size = body->size();
  response.set_header("ETag", etag);
  const std::size_t asked_from = range_start(request.get_header_value("Range"));
  const std::string if_range = request.get_header_value("If-Range");
  std::size_t from = if_range.empty() || if_range == etag ? asked_from : 0;
  switch (step.answer) {
    case Answer::Busy:
      response.status = 503;
      response.set_header("Retry-After", "0");
      response.set_content("busy", "text/plain");
      return;
    case Answer::Unsatisfiable:
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    case Answer::IgnoreRange:
      from = 0;
      break;
    case Answer::LyingRange:
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));
      // Zero also keeps the block below from overwriting the misstated Content-Range.
      from = 0;
      break;
    default:
      break;
  }
  if (from > 0) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                             std::to_string(size - 1) + "/" + std::to_string(size));
  }
  // With size 1000 and from 400 the header says "bytes 400-999/1000" and length is 600; a Cut with
  // 100 bytes then sends 400 to 499 only.
  const std::size_t length = size - from;
  const bool breaks = step.answer == Answer::Cut || step.answer == Answer::Stall;
  const std::size_t sent = breaks ? std::min(step.bytes, length) : length;
  const bool stalls = step.answer == Answer::Stall;
  if (step.answer != Answer::Cut) {
    on_cut = nullptr;
  }
  response.set_content_provider(length, "application/octet-stream",
                                [body, from, sent, stalls, on_cut, &server](
                                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset < sent) {
                                    return sink.write(body->data() + from + offset,
                                                      std::min<std::size_t>(sent - offset, 8192));
                                  }
                                  // Reached only when sent is short of length. A stall holds the
                                  // connection open until the server stops, so the server must
                                  // outlive this provider.
                                  while (stalls && !server.stopping()) {
                                    std::this_thread::sleep_for(10ms);
                                  }
                                  if (on_cut) {
                                    on_cut();
                                  }
                                  return false;
                                });
}

}  // namespace wickerloom::test
