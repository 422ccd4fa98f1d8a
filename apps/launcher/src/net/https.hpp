#pragma once

// The one way the launcher talks to the network: HTTPS requests on libcurl, trusting only the
// certificate authorities it is given, refusing anything but https (for redirects too), and
// giving up on connections that never come up or transfers that stall.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace wickerloom {

// How a request reaches its server: through `proxy`, a URL curl understands
// ("http://host:8080"), or straight to the server when it is empty. Redirects keep the route of
// the request they answer.
struct ProxyRoute {
  std::string proxy;
  bool operator==(const ProxyRoute&) const = default;
};
using ProxyRouter = std::function<std::optional<ProxyRoute>(std::string_view url)>;

struct HttpsSettings {
  // PEM certificates of the authorities a server's chain must lead to; nothing else is trusted.
  std::string trusted_roots_pem;
  // A connection not established within this time fails.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer moving less than one byte per second for this long fails (whole seconds).
  std::chrono::seconds stall_timeout{60};
  // A download that breaks off after bytes arrived (the connection lost, the stall rule, a 5xx
  // answer) is resumed where it stopped, at most this many times, after waiting this long, then
  // twice and four times as long; a Retry-After that asks for longer is honoured up to the
  // longest wait.
  int download_resumes = 3;
  std::chrono::milliseconds resume_backoff{std::chrono::seconds(1)};
  std::chrono::milliseconds longest_resume_wait{std::chrono::seconds(30)};
  long max_redirects = 10;
  // The manifest is small and fetched while the window waits for it: the whole request, the
  // connection included, must end within this time, and its body may not pass this size.
  std::chrono::milliseconds manifest_deadline{std::chrono::seconds(30)};
  std::uint64_t manifest_size_limit = std::uint64_t{1} << 20;
  // What a download's body may grow to when the server gave no size: far above any release (a
  // client of a few hundred megabytes), far below what would exhaust a user's memory.
  std::uint64_t unannounced_size_limit = std::uint64_t{2} << 30;
  // The system's proxy for a request, asked only when the environment names none (curl reads
  // https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY for https, and a user who set one meant
  // it). No router, or no answer from it, leaves curl to decide from the environment.
  ProxyRouter system_proxy = {};
};

// "404 Not Found", or "599 <unknown status code>" for a code without a registered reason phrase.
std::string status_text(long status);

// A 206 answer's Content-Range: bytes `first` to `last` (inclusive) of `total`, which is nothing
// where the server gave "*".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const ContentRange&) const = default;
};

// "bytes 100-199/200" or "bytes 100-199/*"; nothing for anything else.
std::optional<ContentRange> parse_content_range(std::string_view value);

// The head of the final response, after any redirects.
struct HttpsResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as declared; nothing when not declared
  // The validators, and the range of a 206, when the response had them.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<ContentRange> content_range;
  // Retry-After in its seconds form (the date form is not read).
  std::optional<std::chrono::seconds> retry_after;
};

struct HttpsOutcome;

struct HttpsRequest {
  std::string url;
  bool head_only = false;  // HEAD instead of GET
  // Called once the final response's head is in, before any of its body. Returning false stops
  // the transfer there; it then ends without an error.
  std::function<bool(const HttpsResponseHead&)> on_head = {};
  // Called with each piece of the body as it arrives; returning false stops the transfer there,
  // and it then ends without an error.
  std::function<bool(std::span<const std::uint8_t>)> on_body = {};
  // Called once the request has ended, however it ended.
  std::function<void(const HttpsOutcome&)> on_end = {};
  // The whole request, connection and redirects included, fails after this long; nothing means
  // only the connect and stall limits of the settings apply.
  std::optional<std::chrono::milliseconds> deadline = {};
  // Further request header lines, "Name: value" ("Range: bytes=100-").
  std::vector<std::string> headers = {};
  // Offers the server every content coding libcurl decodes (gzip, deflate); on_body then gets the
  // decoded bytes. Not for payloads, whose digests and byte ranges are of the bytes as stored.
  bool accept_encoded = false;
  // Asked when the request has ended, before on_end: a delay after which it is sent again, or
  // nothing to let it end. It may change the request (its headers, say) for the next sending.
  // The other requests go on meanwhile.
  std::function<std::optional<std::chrono::milliseconds>(const HttpsOutcome&, HttpsRequest&)>
      again = {};
};

// How one request ended. `error` holds the transport's text followed by " for url (URL)".
struct HttpsOutcome {
  std::optional<HttpsResponseHead> head;
  std::optional<std::string> error;
  // The transfer broke off or never got going for a reason that passes: the connection was
  // refused, reset or closed before the body was whole, the network or the server's name could
  // not be reached, the TLS handshake was cut, or it stalled. Sending it again may well succeed.
  bool interrupted = false;
};

// One client: its connections are kept between calls to `perform`, so requests to the same
// server reuse them. Not thread-safe: one thread drives it at a time.
class HttpsClient {
 public:
  static Result<HttpsClient> create(HttpsSettings settings);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // Runs every request at the same time on the calling thread and returns when all have ended,
  // their outcomes in request order.
  std::vector<HttpsOutcome> perform(std::span<HttpsRequest> requests);

  [[nodiscard]] const HttpsSettings& settings() const;

  // A single GET whose body is collected whole.
  struct Response {
    HttpsResponseHead head;
    std::string body;
  };
  struct Limits {
    std::optional<std::chrono::milliseconds> deadline;
    std::optional<std::uint64_t> max_body_bytes;
  };
  // Fails with the transport's text, or with "Response larger than N bytes for url (URL)" when
  // the body is announced or found to pass `limits.max_body_bytes`. A response outside 2xx is
  // returned without its body, which is not read. A compressed answer (as CDNs send text) is
  // decoded, and the limit holds for the decoded body.
  Result<Response> get(std::string_view url, Limits limits = {});

 private:
  struct State;
  explicit HttpsClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace wickerloom
