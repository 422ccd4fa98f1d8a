// A distribution server for development and the end-to-end tests: serves a release folder over
// HTTPS on a local address as a CDN does (validators, single byte ranges), writes one log line per
// request, and on request answers chosen paths badly (an error status, a body that stalls, a body
// cut short) so the launcher's handling of a bad server can be watched from outside.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include "served_file.hpp"

namespace {

// Turns the command line into Options, then runs an HTTPS server whose pre-routing handler answers
// GET and HEAD for regular files itself and leaves other requests to the library. For such a
// request find_served_file supplies the facts, choose_part the range, and serve_body the bytes,
// playing out a stall or a cut on the way. Answers are made on several library threads at once, so
// the log, the answer counts and the stop flag each have their own lock, while the options are
// only read. Signals must be blocked before a thread is started, so that every thread inherits the
// mask.
constexpr std::string_view kUsage =
    R"(usage: wickerloom-devcdn --root DIR --cert PEM --key PEM [options]

Serves DIR over HTTPS and logs each request as "METHOD TARGET STATUS". Files carry an ETag and
a Last-Modified date; a single byte range (Range, If-Range) is answered with 206, or 416.

options:
  --address ADDR       address to listen on (default 127.0.0.1)
  --port N             port to listen on (default 0: any free port)
  --log FILE           also append the request lines to FILE
  --status PATH=CODE   answer requests for PATH with status CODE
  --stall PATH=BYTES   send the head and BYTES bytes of PATH's body, then nothing until stopped
  --cut PATH=BYTES[:N] announce the full length of PATH's answer, send BYTES bytes of it and close;
                       with N, only the first N answers to GET are cut, later ones are whole
)";

// `bytes` counts from the start of the part being answered, not of the file: for a range that
// starts at 100, bytes=20 lets bytes 100 to 119 out.
struct Cut {
  std::size_t bytes = 0;
  std::optional<std::size_t> times;  // nothing: every answer
};

// The maps are looked up with the request's whole path, so an entry for a folder does not cover
// the files in it. Giving an option twice for one path keeps the later value.
struct Options {
  std::filesystem::path root;
  std::string cert;
  std::string key;
  std::string address = "127.0.0.1";
  int port = 0;
  std::optional<std::filesystem::path> log;
  std::map<std::string, int> statuses;
  std::map<std::string, std::size_t> stalls;
  std::map<std::string, Cut> cuts;
};

// The whole text has to be the number: from_chars stops at the first foreign character, so "12x"
// leaves `end` short of the end and is refused, as are an empty text and a value too large for
// Number.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "PATH=NUMBER" with PATH starting at the root.
template <typename Number>
bool parse_path_number(std::string_view text, std::map<std::string, Number>& into) {
  // The last '=' splits, so a path may hold one itself: "/a=b=5" gives path "/a=b" and number 5.
  const auto equals = text.rfind('=');
  if (equals == std::string_view::npos || equals == 0 || text.front() != '/') {
    return false;
  }
  const auto number = parse_number<Number>(text.substr(equals + 1));
  if (!number) {
    return false;
  }
  into[std::string(text.substr(0, equals))] = *number;
  return true;
}

// "PATH=BYTES" or "PATH=BYTES:N".
bool parse_cut(std::string_view text, std::map<std::string, Cut>& into) {
  const auto colon = text.rfind(':');
  std::optional<std::size_t> times;
  // Only a colon after the last '=' starts the count, so one inside the path stays part of it.
  // "/a:b=10:2" gives path "/a:b", 10 bytes and 2 times. Without any '=' the comparison is with
  // npos and fails, and parse_path_number then refuses the text.
  if (colon != std::string_view::npos && colon > text.rfind('=')) {
    times = parse_number<std::size_t>(text.substr(colon + 1));
    if (!times) {
      return false;
    }
    text = text.substr(0, colon);
  }
  // A map of one entry, used to borrow the checks of parse_path_number; `into` stays untouched
  // when the text is refused.
  std::map<std::string, std::size_t> bytes;
  if (!parse_path_number(text, bytes)) {
    return false;
  }
  into[bytes.begin()->first] = Cut{bytes.begin()->second, times};
  return true;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    // Every option takes a value, so a name in last place is an error, even an unknown one.
    if (i + 1 >= argc) {
      std::cerr << "wickerloom-devcdn: " << name << " needs a value\n";
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (name == "--root") {
      options.root = value;
    } else if (name == "--cert") {
      options.cert = value;
    } else if (name == "--key") {
      options.key = value;
    } else if (name == "--address") {
      options.address = value;
    } else if (name == "--port") {
      const auto port = parse_number<int>(value);
      // An int also parses "-1", hence the check at both ends. 0 is allowed and leaves the choice
      // of port to the system.
      ok = port && *port >= 0 && *port <= 65535;
      options.port = port.value_or(0);
    } else if (name == "--log") {
      options.log = value;
    } else if (name == "--status") {
      ok = parse_path_number(value, options.statuses);
    } else if (name == "--stall") {
      ok = parse_path_number(value, options.stalls);
    } else if (name == "--cut") {
      ok = parse_cut(value, options.cuts);
    } else {
      std::cerr << "wickerloom-devcdn: unknown option " << name << "\n";
      return std::nullopt;
    }
    if (!ok) {
      std::cerr << "wickerloom-devcdn: bad value for " << name << ": " << value << "\n";
      return std::nullopt;
    }
  }
  if (options.root.empty() || options.cert.empty() || options.key.empty()) {
    std::cerr << "wickerloom-devcdn: --root, --cert and --key are needed\n";
    return std::nullopt;
  }
  if (!std::filesystem::is_directory(options.root)) {
    std::cerr << "wickerloom-devcdn: not a folder: " << options.root.string() << "\n";
    return std::nullopt;
  }
  return options;
}

class RequestLog {
 public:
  explicit RequestLog(const std::optional<std::filesystem::path>& file) {
    if (file) {
      file_.open(*file, std::ios::app);
    }
  }
  // Without a log file there is nothing that can fail, so the log counts as good.
  bool good() const { return !file_.is_open() || file_.good(); }

  void write(const std::string& line) {
    // One lock around both outputs keeps lines whole and in the same order on the console and in
    // the file. std::endl flushes each line, so a reader sees it while the server still runs.
    const std::lock_guard lock(mutex_);
    std::cout << line << std::endl;
    if (file_.is_open()) {
      file_ << line << std::endl;
    }
  }

 private:
  std::mutex mutex_;
  std::ofstream file_;
};

// Lets stalled answers end when the server is asked to stop.
class StopSignal {
 public:
  void raise() {
    {
      const std::lock_guard lock(mutex_);
      // The flag is never lowered, so a wait that begins after raise returns at once instead of
      // missing the notification.
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the answers to GET per path, for faults that apply to the first few only.
class AnswerCounter {
 public:
  std::size_t next(const std::string& path) {
    const std::lock_guard lock(mutex_);
    // Returns the count before this answer: 0 for the first, 1 for the second. With N=2 those two
    // are below N and are cut, and the third, with 2, is whole.
    return counts_[path]++;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
};

std::string_view content_type(const std::filesystem::path& file) {
  return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

// Bytes [first, first + length) of `body` as the answer's body, of which only `sent` bytes ever go
// out when given; afterwards the connection either closes at once or, when `stall` is set, stays
// silent until the server stops.
void serve_body(httplib::Response& response, std::string_view type,
                std::shared_ptr<const std::string> body, std::uint64_t first, std::uint64_t length,
                std::optional<std::size_t> sent, bool stall, StopSignal& stop) {
  // A limit beyond the part is pulled back to its length. Such a stall or cut changes nothing,
  // because the library stops asking for data once the announced length has gone out.
  const std::size_t limit = std::min<std::size_t>(sent.value_or(length), length);
  // The provider runs after the handler has returned, so it shares ownership of the body. `stop`
  // is only referred to and has to outlive every answer.
  response.set_content_provider(length, std::string(type),
                                [body = std::move(body), first, limit, stall, &stop](
                                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // `offset` counts within the answer, so `first` is added to find
                                  // the place in the file. For first=100, length=50 and sent=20
                                  // the first call writes bytes 100 to 119, and the next one
                                  // arrives with offset 20 and ends the answer.
                                  if (offset < limit) {
                                    return sink.write(body->data() + first + offset,
                                                      limit - offset);
                                  }
                                  if (stall) {
                                    stop.wait();
                                  }
                                  // False tells the library that the body cannot be completed, and
                                  // it closes the connection with less sent than Content-Length
                                  // promised.
                                  return false;
                                });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Exit codes: 2 for a mistake in the options, 1 for a server that could not start or listen, 0
  // after a normal stop or the help text.
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::cerr << kUsage;
    return 2;
  }
  const Options& options = *parsed;

  // Ctrl+C and SIGTERM are taken by one thread that stops the server, so the threads answering
  // requests are never interrupted in the middle of a write.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads inherit the mask of the thread that starts them, so this has to come before the server
  // and the stopper start theirs. sigwait also needs the signals blocked, or their default action
  // would end the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  RequestLog log(options.log);
  if (!log.good()) {
    std::cerr << "wickerloom-devcdn: cannot write the log " << options.log->string() << "\n";
    return 1;
  }

  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::cerr << "wickerloom-devcdn: cannot use the certificate " << options.cert << " and key "
              << options.key << "\n";
    return 1;
  }
  // The fallback for requests that the handler below leaves unhandled.
  if (!server.set_mount_point("/", options.root.string())) {
    std::cerr << "wickerloom-devcdn: cannot serve " << options.root.string() << "\n";
    return 1;
  }

  StopSignal stop;
  AnswerCounter answers;
  // Runs before the library's own routing. Handled sends the response as filled in here, Unhandled
  // lets the library go on with the request.
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    // Comes first, so a chosen status applies to every method and also to paths that name no file.
    if (const auto status = options.statuses.find(request.path); status != options.statuses.end()) {
      response.status = status->second;
      response.set_content("Answered with status " + std::to_string(status->second) + "\n",
                           "text/plain");
      return Handled::Handled;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      return Handled::Unhandled;
    }
    const auto file = devcdn::find_served_file(options.root, request.path);
    if (!file) {
      return Handled::Unhandled;  // the mount point answers: 404, or a folder's refusal
    }
    // The range is answered here; left in the request, the library would cut the answer again.
    const_cast<httplib::Request&>(request).ranges.clear();
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", file->etag);
    response.set_header("Last-Modified", file->last_modified);
    // A missing header reads as an empty string, which choose_part takes as "not asked for".
    const devcdn::Part part = devcdn::choose_part(*file, request.get_header_value("Range"),
                                                  request.get_header_value("If-Range"));
    if (part.kind == devcdn::Part::Unsatisfiable) {
      response.status = 416;
      response.set_header("Content-Range", part.content_range(file->size));
      return Handled::Handled;
    }
    if (part.kind == devcdn::Part::Range) {
      response.status = 206;
      response.set_header("Content-Range", part.content_range(file->size));
    }
    const std::string_view type = content_type(file->path);
    if (request.method == "HEAD") {
      // The length is announced; no body is read or sent.
      response.set_content_provider(
          part.length, std::string(type),
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return Handled::Handled;
    }
    auto body = read_file(file->path);
    // The size, ETag and range come from an earlier look at the file. If it changed size since,
    // the range could reach past the bytes just read, so the request fails with 500.
    if (!body || body->size() != file->size) {
      response.status = 500;
      return Handled::Handled;
    }
    std::optional<std::size_t> sent;
    bool stalls = false;
    // A stall wins when a path has both faults. HEAD has returned already, so it is neither
    // stalled nor counted.
    if (const auto stall = options.stalls.find(request.path); stall != options.stalls.end()) {
      sent = stall->second;
      stalls = true;
    } else if (const auto cut = options.cuts.find(request.path); cut != options.cuts.end()) {
      // The counter moves only for cuts that have a limit.
      if (!cut->second.times || answers.next(request.path) < *cut->second.times) {
        sent = cut->second.bytes;
      }
    }
    serve_body(response, type, std::make_shared<const std::string>(std::move(*body)), part.first,
               part.length, sent, stalls, stop);
    return Handled::Handled;
  });
  server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
    // The target is logged as the client sent it, query included, while the faults are matched
    // against the decoded path.
    log.write(request.method + " " + request.target + " " + std::to_string(response.status));
  });

  int port = options.port;
  // Both ways of binding report failure as a negative port. This is done before the stopper
  // exists, because returning with a thread that is not joined would end the program through
  // std::terminate.
  if (port == 0) {
    port = server.bind_to_any_port(options.address);
  } else if (!server.bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port < 0) {
    std::cerr << "wickerloom-devcdn: cannot listen on " << options.address << ":" << options.port
              << "\n";
    return 1;
  }

  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Stalled answers hold library threads that listening waits for before it returns, so stop()
    // alone would not end the server.
    stop.raise();
    server.stop();
  });

  // Printed after binding, so it shows the real port when 0 was asked for.
  std::cout << "Serving " << options.root.string() << " at https://" << options.address << ":"
            << port << std::endl;
  const bool listened = server.listen_after_bind();

  // When listening ended by itself, the stopper is still waiting for a signal: send it one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  // The thread uses locals of main by reference and must be done before they go.
  stopper.join();
  return listened ? 0 : 1;
}
