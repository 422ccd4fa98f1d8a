#include "net/https.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include <curl/curl.h>

namespace wickerloom {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// libcurl's global set-up is not thread-safe before 7.84 and must happen once per process.
bool init_curl_once() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// The IANA HTTP status code registry; codes marked unused there have no phrase.
constexpr std::array kReasonPhrases{
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{103, "Early Hints"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non-Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Content Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Content"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{425, "Too Early"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The transport failures after which the same request may well succeed: the connection went away
// or went quiet, not a refusal, a certificate or a name that does not resolve.
bool is_interruption(CURLcode code) {
  switch (code) {
    // A server restarting, a Wi-Fi network changing, a name server that did not answer in time:
    // all pass within seconds.
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// One request in flight: its easy handle and what has happened to it so far.
struct Transfer {
  HttpsRequest* request = nullptr;
  EasyHandle easy;
  HeaderList headers;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::optional<HttpsResponseHead> head;
  bool stopped = false;   // a callback declined the rest of the body
  bool attached = false;  // added to the multi handle and not yet finished
  // Set while the request waits to be sent again.
  std::optional<std::chrono::steady_clock::time_point> again_at;

  // The final response's header `name`, when it has exactly one.
  [[nodiscard]] std::optional<std::string> header(const char* name) const {
    curl_header* found = nullptr;
    if (curl_easy_header(easy.get(), name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK ||
        found == nullptr || found->amount != 1) {
      return std::nullopt;
    }
    return std::string(found->value);
  }

  [[nodiscard]] HttpsResponseHead read_head() const {
    HttpsResponseHead result;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      result.content_length = static_cast<std::uint64_t>(length);
    }
    result.etag = header("ETag");
    result.last_modified = header("Last-Modified");
    if (const auto range = header("Content-Range")) {
      result.content_range = parse_content_range(*range);
    }
    if (const auto retry = header("Retry-After")) {
      if (const auto seconds = parse_number<std::uint32_t>(*retry)) {
        result.retry_after = std::chrono::seconds(*seconds);
      }
    }
    return result;
  }

  // Reports the head once; false when the caller wants no body.
  bool report_head() {
    if (head) {
      return !stopped;
    }
    head = read_head();
    if (request->on_head && !request->on_head(*head)) {
      stopped = true;
    }
    return !stopped;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // libcurl hands over only the final response's body; redirect bodies are skipped.
    if (!transfer->report_head()) {
      return CURL_WRITEFUNC_ERROR;
    }
    const std::span piece(reinterpret_cast<const std::uint8_t*>(data), length);
    if (transfer->request->on_body && !transfer->request->on_body(piece)) {
      transfer->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }
};

constexpr long kReceiveBufferSize = 512L * 1024;

struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The variables curl itself reads for an https request, through its own lookup (on Windows the
// process environment, which the C runtime's copy need not match). An empty value names none.
bool environment_names_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const std::unique_ptr<char, CurlFreeDeleter> value(curl_getenv(name));
    if (value != nullptr && value.get()[0] != '\0') {
      return true;
    }
  }
  return false;
}

// The system's route, where it has one and the environment has not named a proxy. An explicit
// empty exception list keeps a no_proxy variable from overriding the system's own bypass list.
void route_through_system_proxy(CURL* easy, const HttpsSettings& settings,
                                const HttpsRequest& request) {
  if (!settings.system_proxy || environment_names_proxy()) {
    return;
  }
  if (const auto route = settings.system_proxy(request.url)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, route->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  }
}

void configure(Transfer& transfer, const HttpsSettings& settings) {
  CURL* easy = transfer.easy.get();
  const HttpsRequest& request = *transfer.request;
  curl_blob roots{};
  roots.data = const_cast<char*>(settings.trusted_roots_pem.data());
  roots.len = settings.trusted_roots_pem.size();
  roots.flags = CURL_BLOB_COPY;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, request.head_only ? 1L : 0L);
  if (request.accept_encoded) {
    // An empty list offers every coding this libcurl was built to decode.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  }
  // https only, for the first request and every redirect: a manifest entry or a redirect to plain
  // http must never deliver the program the launcher is about to run.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.max_redirects);
  // Only the given authorities: the blob replaces the CA file, and the CA folder must be cleared
  // too or every authority the system knows would still be trusted.
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  // The same for a proxy spoken to over TLS: only the given authorities vouch for it.
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
  route_through_system_proxy(easy, settings, request);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A server that accepts and then goes silent must not hold the launcher forever.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  // A trickle of a byte now and then passes the stall rule forever; a deadline ends it anyway.
  if (request.deadline) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline->count()));
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Bigger reads mean fewer trips through the callbacks for payloads of hundreds of megabytes.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  transfer.headers.reset();
  for (const std::string& line : request.headers) {
    // curl_slist_append copies the line, and on failure leaves the list as it was.
    if (curl_slist* longer = curl_slist_append(transfer.headers.get(), line.c_str())) {
      static_cast<void>(transfer.headers.release());
      transfer.headers.reset(longer);
    }
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
}

std::string describe_failure(CURLcode code, const char* detail, std::string_view url) {
  std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return text + " for url (" + std::string(url) + ")";
}

}  // namespace

struct HttpsClient::State {
  HttpsSettings settings;
  MultiHandle multi;
};

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parse_number<std::uint64_t>(value.substr(0, dash));
  const auto last = parse_number<std::uint64_t>(value.substr(dash + 1, slash - dash - 1));
  const std::string_view total_text = value.substr(slash + 1);
  const auto total = parse_number<std::uint64_t>(total_text);
  if (!first || !last || *last < *first || (!total && total_text != "*") ||
      (total && *last >= *total)) {
    return std::nullopt;
  }
  return ContentRange{*first, *last, total};
}

std::string status_text(long status) {
  const auto found = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  return std::to_string(status) + " " +
         std::string(found != kReasonPhrases.end() ? found->phrase : "<unknown status code>");
}

Result<HttpsClient> HttpsClient::create(HttpsSettings settings) {
  // The summary the client has always given, followed by which step failed, so a user's report
  // says more than that something went wrong before any request.
  if (!init_curl_once()) {
    return fail("builder error: the network library could not be initialised (curl_global_init)");
  }
  MultiHandle multi(curl_multi_init());
  if (!multi) {
    return fail("builder error: no transfer handle could be created (curl_multi_init)");
  }
  return HttpsClient(std::make_unique<State>(State{std::move(settings), std::move(multi)}));
}

HttpsClient::HttpsClient(std::unique_ptr<State> state) : state_(std::move(state)) {}

const HttpsSettings& HttpsClient::settings() const {
  return state_->settings;
}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::vector<HttpsOutcome> HttpsClient::perform(std::span<HttpsRequest> requests) {
  using Clock = std::chrono::steady_clock;
  CURLM* multi = state_->multi.get();
  std::vector<Transfer> transfers(requests.size());
  std::vector<HttpsOutcome> outcomes(requests.size());
  std::size_t unfinished = 0;  // attached, or waiting to be sent again

  const auto send = [&](std::size_t index) -> std::optional<std::string> {
    Transfer& transfer = transfers[index];
    transfer.head.reset();
    transfer.stopped = false;
    transfer.error_text.fill('\0');
    if (transfer.easy) {
      // Forgets the options, keeps the handle's connection cache and TLS session.
      curl_easy_reset(transfer.easy.get());
    } else {
      transfer.easy.reset(curl_easy_init());
      if (!transfer.easy) {
        return describe_failure(CURLE_OUT_OF_MEMORY, nullptr, requests[index].url);
      }
    }
    configure(transfer, state_->settings);
    if (const CURLMcode added = curl_multi_add_handle(multi, transfer.easy.get());
        added != CURLM_OK) {
      return std::string(curl_multi_strerror(added)) + " for url (" + requests[index].url + ")";
    }
    transfer.attached = true;
    return std::nullopt;
  };

  const auto end = [&](std::size_t index, std::optional<std::string> error, bool interrupted) {
    Transfer& transfer = transfers[index];
    if (transfer.attached) {
      curl_multi_remove_handle(multi, transfer.easy.get());
      transfer.attached = false;
    }
    outcomes[index] = HttpsOutcome{transfer.head, std::move(error), interrupted};
    if (requests[index].again) {
      if (const auto delay = requests[index].again(outcomes[index], requests[index])) {
        transfer.again_at = Clock::now() + *delay;
        return;
      }
    }
    --unfinished;
    if (requests[index].on_end) {
      requests[index].on_end(outcomes[index]);
    }
  };

  const auto send_or_end = [&](std::size_t index) {
    if (auto refused = send(index)) {
      end(index, std::move(refused), false);
    }
  };

  for (std::size_t i = 0; i < requests.size(); ++i) {
    transfers[i].request = &requests[i];
    ++unfinished;
    send_or_end(i);
  }

  CURLMcode driven = CURLM_OK;
  while (unfinished > 0 && driven == CURLM_OK) {
    int still_running = 0;
    driven = curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const CURLcode result = message->data.result;
      std::optional<std::string> error;
      if (result == CURLE_OK) {
        transfer->report_head();  // a response without a body has not reported it yet
      } else if (!transfer->stopped) {
        error = describe_failure(result, transfer->error_text.data(), transfer->request->url);
      }
      const bool interrupted = error.has_value() && is_interruption(result);
      end(static_cast<std::size_t>(transfer - transfers.data()), std::move(error), interrupted);
    }
    // Requests whose wait is over go out again; the soonest of the others bounds the next poll.
    auto wait = std::chrono::milliseconds(1000);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i].again_at) {
        continue;
      }
      if (*transfers[i].again_at <= now) {
        transfers[i].again_at.reset();
        send_or_end(i);
      } else {
        wait = std::min(wait,
                        std::chrono::ceil<std::chrono::milliseconds>(*transfers[i].again_at - now));
      }
    }
    if (unfinished > 0 && driven == CURLM_OK) {
      driven = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  // Only when libcurl itself failed: end what is still going so the client stays usable.
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (transfers[i].attached || transfers[i].again_at) {
      transfers[i].again_at.reset();
      requests[i].again = nullptr;
      end(i, std::string(curl_multi_strerror(driven)) + " for url (" + requests[i].url + ")",
          false);
    }
  }
  return outcomes;
}

Result<HttpsClient::Response> HttpsClient::get(std::string_view url, Limits limits) {
  Response response;
  bool too_large = false;
  const auto fits = [&](std::uint64_t size) {
    too_large = limits.max_body_bytes && size > *limits.max_body_bytes;
    return !too_large;
  };
  std::array requests{HttpsRequest{
      .url = std::string(url),
      .on_head =
          [&fits](const HttpsResponseHead& head) {
            return head.status >= 200 && head.status <= 299 &&
                   fits(head.content_length.value_or(0));
          },
      .on_body =
          [&](std::span<const std::uint8_t> piece) {
            if (!fits(response.body.size() + piece.size())) {
              return false;
            }
            response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
          },
      .deadline = limits.deadline,
      .accept_encoded = true}};
  auto outcomes = perform(requests);
  if (too_large) {
    return fail("Response larger than " + std::to_string(*limits.max_body_bytes) +
                " bytes for url (" + std::string(url) + ")");
  }
  if (outcomes[0].error) {
    return fail(std::move(*outcomes[0].error));
  }
  response.head = outcomes[0].head.value_or(HttpsResponseHead{});
  return response;
}

}  // namespace wickerloom
