#pragma once

// A file served the way a CDN serves it (ETag, single byte ranges, If-Range), whose answers to
// GET follow a script: each answer may break off, stall, refuse or misstate its range.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/tls_server.hpp"

namespace wickerloom::test {

class ResumableFile {
 public:
  enum class Answer {
    Whole,          // the rest of what was asked for
    Cut,            // `bytes` of it, then the connection closes
    Stall,          // `bytes` of it, then nothing more
    Busy,           // 503 Service Unavailable with Retry-After: 0
    IgnoreRange,    // 200 and the whole file, whatever was asked
    NewVersion,     // the file's ETag changes first, then the answer is honest
    LyingRange,     // 206 naming and sending bytes 0 on, whatever was asked
    Unsatisfiable,  // 416
  };
  struct Step {
    Answer answer;
    std::size_t bytes = 0;
  };
  // What a GET asked for.
  struct Asked {
    std::string range;
    std::string if_range;
    bool operator==(const Asked&) const = default;
    friend void PrintTo(const Asked& asked, std::ostream* out) {
      *out << "{Range \"" << asked.range << "\", If-Range \"" << asked.if_range << "\"}";
    }
  };

  // The file's contents, with the ETag "v1".
  explicit ResumableFile(std::string body);

  // The answers to the next GETs, in order; after them each answer is Whole. Starts the log of
  // what was asked afresh, and the ETag at "v1".
  void script(std::vector<Step> steps);
  // Called as each Cut answer breaks off, on the server's thread.
  void on_cut(std::function<void()> action);
  // Other contents under the same address, as a re-published file: a new ETag, `etag`.
  void replace(std::string body, std::string etag);

  [[nodiscard]] std::vector<Asked> asked();
  [[nodiscard]] std::string body();

  void answer(const httplib::Request& request, httplib::Response& response,
              const TlsServer& server);

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::string> body_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<Asked> asked_;
  std::string etag_ = "\"v1\"";
  std::function<void()> on_cut_;
};

}  // namespace wickerloom::test
