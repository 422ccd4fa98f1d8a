/*
 * Runs the download manager against a local TLS server and checks what it reports, in which order,
 * and which bytes it hands over. A fixture registers routes that misbehave in chosen ways and then
 * starts the server; a test starts a manager, and drain polls it until the channel closes, folding
 * the messages into a RunLog. A scripted file extends this to resumed transfers by deciding how
 * each GET is answered and noting what was asked. The last group needs no network: it applies
 * hand-made messages to a progress record at times the test picks.
 */
#include "download/download_manager.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/overloaded.hpp"
#include "integrity/sha256.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using namespace std::chrono_literals;
using test::test_https_settings;
using test::TlsServer;

// The pattern repeats after 251 bytes, which divides none of the block sizes used here. A block of
// 8192 bytes, for example, ends 160 bytes into the pattern, so a piece that is lost, doubled or
// put in the wrong place changes the comparison.
std::string bytes_of(std::size_t size, char seed) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  }
  return body;
}

// The view borrows the buffer's memory, so it must not be used after the buffer is gone or moved
// from.
std::string_view as_text(const ByteBuffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// Everything one run said, kept per item in a form that is easy to compare.
struct RunLog {
  std::map<std::uint64_t, std::vector<std::string>> events;  // "Progress" runs folded into one
  // The latest count per item. A first lookup creates the entry with 0, so an item's first
  // Progress can never look like a step back.
  std::map<std::uint64_t, std::uint64_t> last_progress;
  std::map<std::uint64_t, std::string> bodies;
  std::size_t all_finished = 0;
  bool all_finished_last = false;
  // Counts messages of every kind, AllFinished included, so a run that should say nothing else can
  // be checked for exactly one.
  std::size_t messages = 0;

  void record(DownloadMessage message) {
    ++messages;
    // Read before the message is handled, so the first AllFinished does not count as coming after
    // itself, while a second one does.
    const bool after_end = all_finished > 0;
    std::visit(
        Overloaded{
            [&](DownloadMessage::SizeKnown& m) {
              events[m.index].push_back("SizeKnown " + std::to_string(m.total_bytes));
            },
            [&](DownloadMessage::Started& m) { events[m.index].push_back("Started"); },
            [&](DownloadMessage::Progress& m) {
              auto& log = events[m.index];
              // Counts of 30000, 0 and 8192 give "Progress", "Restarted", "Progress": the step
              // back is logged under its own name, and because the last entry is then no longer
              // "Progress" the next count opens a new run.
              if (m.downloaded_bytes < last_progress[m.index]) {
                // The bars go back only where the body starts over, and then to nothing.
                EXPECT_EQ(m.downloaded_bytes, 0U) << "counts only grow, or start over";
                log.push_back("Restarted");
              } else if (log.empty() || log.back() != "Progress") {
                log.push_back("Progress");
              }
              last_progress[m.index] = m.downloaded_bytes;
            },
            [&](DownloadMessage::Resuming& m) {
              // A resume without an offset means the bytes so far were given up and the file is
              // asked for from its beginning.
              events[m.index].push_back(m.from ? "Resuming at " + std::to_string(*m.from)
                                               : std::string("Starting over"));
            },
            [&](DownloadMessage::Completed& m) {
              events[m.index].push_back("Completed");
              // The text is copied out because the view points into the message, which ends with
              // this call.
              bodies[m.index] = std::string(as_text(m.data));
            },
            [&](DownloadMessage::Failed& m) { events[m.index].push_back("Failed: " + m.error); },
            [&](DownloadMessage::AllFinished&) { ++all_finished; },
        },
        message.value);
    EXPECT_FALSE(after_end) << "a message arrived after AllFinished";
  }
};

// Everything a run says until its channel closes, which is after AllFinished once the run has let
// go of every sender.
RunLog drain(DownloadManager& manager) {
  RunLog log;
  // The limit turns a run that never closes its channel into a failed check below instead of a
  // test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!manager.receiver.closed() && std::chrono::steady_clock::now() < deadline) {
    while (auto message = manager.poll()) {
      log.record(std::move(*message));
    }
    std::this_thread::sleep_for(1ms);
  }
  // Messages can arrive between the last empty poll and the moment the channel is seen closed, so
  // the queue is emptied once more.
  while (auto message = manager.poll()) {
    log.record(std::move(*message));
  }
  EXPECT_TRUE(manager.receiver.closed());
  return log;
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = Runtime::create(2);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // runtime_.
    ASSERT_TRUE(runtime.has_value());
    runtime_ = *runtime;

    auto& routes = server_.routes();
    routes.Get("/client.zst", [this](const httplib::Request& req, httplib::Response& res) {
      // Answers only once the other file has been asked for too, so the two transfers overlap.
      if (req.method == "GET") {
        wait_for_both_requests();
      }
      res.set_content(kClient, "application/octet-stream");
    });
    routes.Get("/ffmpeg.zip", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") {
        wait_for_both_requests();
      }
      res.set_content(kLibraries, "application/zip");
    });
    routes.Get("/plain.bin", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads, so the list is guarded by the same mutex the test
        // takes when it reads it.
        const std::lock_guard lock(mutex_);
        client_ports_.push_back(req.remote_port);
      }
      res.set_content(kClient, "application/octet-stream");
    });
    // Five pieces of 10000 bytes are sent in chunks, 50000 in all, without a Content-Length, so
    // neither HEAD nor GET tells the client a size.
    routes.Get("/no-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset < 50000) {
                                           const std::string piece = bytes_of(10000, 'n');
                                           sink.write(piece.data(), piece.size());
                                         } else {
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    // Answers HEAD with one size and GET with more bytes and no size at all.
    routes.Get("/grows", [](const httplib::Request& req, httplib::Response& res) {
      // HEAD promises 1000 bytes while GET goes on to send 50000, so the only bound the client
      // knows is the one from the size pass.
      if (req.method == "HEAD") {
        res.set_content(std::string(1000, 'g'), "application/octet-stream");
        return;
      }
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset < 50000) {
                                           const std::string piece = bytes_of(10000, 'g');
                                           sink.write(piece.data(), piece.size());
                                         } else {
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      // The error body has 8 bytes, which is why the size pass reports a size of 8 for a file that
      // does not exist.
      res.set_content("not here", "text/plain");
    });
    routes.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The declared length of 100000 stays in the header although only three pieces are sent, and
      // that is how the client can tell that the body is incomplete.
      res.set_content_provider(100000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 30000) {
                                   return false;  // the connection drops, 70000 bytes short
                                 }
                                 const std::string piece = bytes_of(10000, 'c');
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               });
    });
    routes.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "HEAD") {
        res.set_content(std::string(1000, 's'), "application/octet-stream");
        return;
      }
      res.set_content_provider(1000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Two bytes arrive before the silence, so the client has begun
                                 // the body and must notice the stall by its own speed limit.
                                 if (offset == 0) {
                                   sink.write("ss", 2);
                                   return true;
                                 }
                                 // The handler holds the connection open without sending, but
                                 // watches for shutdown so that its thread can finish when the
                                 // server stops.
                                 while (!server_.stopping()) {
                                   std::this_thread::sleep_for(10ms);
                                 }
                                 return false;
                               });
    });
    routes.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      // The address is built when the request arrives, which is after the server has been started.
      res.set_redirect(server_.url("/plain.bin"));
    });
    // Started last, when the routes above are in place. A derived fixture has to add its own
    // routes before it calls this SetUp.
    server_.start();
  }

  void wait_for_both_requests() {
    std::unique_lock lock(mutex_);
    // The count goes up under the lock before the wait. The first GET sleeps at a count of 1; the
    // second makes it 2, wakes the first and passes its own wait at once. The wait is limited to
    // 20 seconds so a handler cannot block for good.
    ++gets_;
    both_asked_.notify_all();
    overlapped_ = both_asked_.wait_for(lock, 20s, [this] { return gets_ >= 2; }) || overlapped_;
  }

  // Uses the ordinary test settings; tests that need other limits call DownloadManager::start
  // themselves.
  DownloadManager start(std::vector<DownloadRequest> requests) {
    return DownloadManager::start(runtime_, std::move(requests), test_https_settings());
  }

  // The two bodies differ in length and in starting byte, so bodies delivered under each other's
  // index cannot compare equal.
  inline static const std::string kClient = bytes_of(700000, 'a');
  inline static const std::string kLibraries = bytes_of(300000, 'f');

  std::shared_ptr<Runtime> runtime_;
  TlsServer server_;
  std::mutex mutex_;
  std::condition_variable both_asked_;
  int gets_ = 0;
  bool overlapped_ = false;
  std::vector<int> client_ports_;  // the client end of each connection /plain.bin was asked on
};

TEST_F(DownloadManagerTest, FetchesFilesConcurrentlyWithMessagesInOrder) {
  // An item's index is its place in this list: 0 for the client, 1 for the libraries. Each size is
  // expected twice, first from the HEAD in the size pass and again from the answer to GET after
  // Started.
  auto manager = start({{"WickerLoom Client", server_.url("/client.zst")},
                        {"FFmpeg Libraries", server_.url("/ffmpeg.zip")}});
  const RunLog log = drain(manager);

  ASSERT_EQ(log.all_finished, 1U);
  EXPECT_TRUE(overlapped_) << "the second GET never arrived while the first was in flight";
  EXPECT_EQ(log.events.at(0),
            (std::vector<std::string>{"SizeKnown 700000", "Started", "SizeKnown 700000", "Progress",
                                      "Completed"}));
  EXPECT_EQ(log.events.at(1),
            (std::vector<std::string>{"SizeKnown 300000", "Started", "SizeKnown 300000", "Progress",
                                      "Completed"}));
  EXPECT_EQ(log.last_progress.at(0), 700000U);
  EXPECT_EQ(log.last_progress.at(1), 300000U);
  EXPECT_EQ(log.bodies.at(0), kClient);
  EXPECT_EQ(log.bodies.at(1), kLibraries);
  // Once the channel is closed and drained, another poll must return nothing rather than repeat or
  // wait.
  EXPECT_FALSE(manager.poll().has_value());
}

TEST_F(DownloadManagerTest, ReportsEachWayAnItemCanEnd) {
  // Each way one answer can end; what follows a broken-off body is ResumesABodyThatBreaksOff's.
  HttpsSettings settings = test_https_settings();
  // Without any resume allowed, the cut and stalled bodies end in their own error right away, with
  // no Resuming message in between.
  settings.download_resumes = 0;
  struct Case {
    std::string name;
    std::string url;
    std::vector<std::string> events;  // an empty entry stands for the client's own error text
    // Only looked at where the events hold an empty entry: the start of the client's message, with
    // the address checked separately at its end.
    std::string error_start;
  };
  // The same host, port and path would be reachable over https, so the scheme alone is the cause
  // of the refusal.
  const std::string http_url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/plain.bin";
  // A size pass that learns no length, or fails altogether, still reports SizeKnown 0 and lets the
  // item start. A second SizeKnown appears only when GET itself declares a length for its body, so
  // the chunked answer has one and the redirect, which ends at /plain.bin, has two. The empty 204
  // body completes without any Progress.
  const Case kCases[] = {
      {"no declared length",
       server_.url("/no-length"),
       {"SizeKnown 0", "Started", "Progress", "Completed"},
       ""},
      {"404 on GET",
       server_.url("/missing"),
       {"SizeKnown 8", "Started", "Failed: HTTP 404 Not Found"},
       ""},
      {"204 with an empty body",
       server_.url("/empty"),
       {"SizeKnown 0", "Started", "Completed"},
       ""},
      {"redirect",
       server_.url("/moved"),
       {"SizeKnown 700000", "Started", "SizeKnown 700000", "Progress", "Completed"},
       ""},
      {"body cut short",
       server_.url("/cut"),
       {"SizeKnown 100000", "Started", "SizeKnown 100000", "Progress", ""},
       "transfer closed with "},
      {"stalled transfer",
       server_.url("/stall"),
       {"SizeKnown 1000", "Started", "SizeKnown 1000", "Progress", ""},
       "Operation too slow"},
      {"plain http refused",
       http_url,
       {"SizeKnown 0", "Started", ""},
       "Protocol \"http\" not supported"},
      {"unparsable URL", "https://[::1", {"SizeKnown 0", "Started", ""}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto manager = DownloadManager::start(runtime_, {{"Only", c.url}}, settings);
    const RunLog log = drain(manager);
    ASSERT_EQ(log.all_finished, 1U);
    const auto& events = log.events.at(0);
    // The loop below indexes both lists with one counter, so their sizes must match before it
    // runs.
    ASSERT_EQ(events.size(), c.events.size()) << ::testing::PrintToString(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!c.events[i].empty()) {
        EXPECT_EQ(events[i], c.events[i]);
        continue;
      }
      // The message names the address as it was requested. For the address that cannot be parsed
      // no particular start is demanded, only the prefix and this ending.
      EXPECT_TRUE(events[i].starts_with("Failed: " + c.error_start)) << events[i];
      EXPECT_TRUE(events[i].ends_with(" for url (" + c.url + ")")) << events[i];
    }
  }
}

TEST_F(DownloadManagerTest, ABodyMustHaveTheDigestItWasAskedFor) {
  // Taken once without a digest to learn the bytes; a redirect's digest is of the body at its end.
  for (const std::string path : {"/no-length", "/moved", "/empty"}) {
    SCOPED_TRACE(path);
    const std::string url = server_.url(path);
    auto plain = start({{"Only", url}});
    const RunLog taken = drain(plain);
    ASSERT_EQ(taken.events.at(0).back(), "Completed");
    const std::string body = taken.bodies.at(0);
    const Result<std::string> digest =
        sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    ASSERT_TRUE(digest.has_value());

    auto matching = start({{"Only", url, *digest}});
    const RunLog good = drain(matching);
    EXPECT_EQ(good.events.at(0).back(), "Completed");
    EXPECT_EQ(good.bodies.at(0), body);

    std::string other = *digest;
    // Changes exactly one digit: a 0 becomes 1 and anything else becomes 0. The result is still a
    // well-formed digest, so the item has to fail at the comparison and not because the text is
    // malformed.
    other[10] = other[10] == '0' ? '1' : '0';
    auto mismatching = start({{"Only", url, other}});
    const RunLog bad = drain(mismatching);
    EXPECT_EQ(bad.events.at(0).back(), "Failed: Checksum mismatch for " + url);
    EXPECT_FALSE(bad.bodies.contains(0)) << "a body that fails its check is not handed over";
  }
  // A body that breaks off fails for that reason; its digest, half done, is given up.
  auto cut = start({{"Only", server_.url("/cut"), std::string(64, '0')}});
  // The expected failure is the transport error, not a checksum message, because the body never
  // became complete.
  const RunLog broken = drain(cut);
  EXPECT_TRUE(broken.events.at(0).back().starts_with("Failed: transfer closed with "))
      << broken.events.at(0).back();
}

// A file served the way a CDN serves it (ETag, single byte ranges, If-Range), whose answers to
// GET follow a script: each answer may break off, stall, refuse or misstate its range.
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
  // The byte count is measured from the start of that answer, not of the file. A cut after 30000
  // followed by a cut after 20000 leaves the client holding 50000 bytes. Only Cut and Stall read
  // it.
  struct Step {
    Answer answer;
    std::size_t bytes = 0;
  };
  // What a GET asked for.
  struct Asked {
    std::string range;
    std::string if_range;
    bool operator==(const Asked&) const = default;
  };

  inline static const std::string kBody = bytes_of(100000, 'r');

  // Resets everything a previous case may have changed, including the ETag that NewVersion
  // replaced. It must be called before the manager starts, since the first GET already takes a
  // step.
  void script(std::vector<Step> steps) {
    const std::lock_guard lock(mutex_);
    steps_ = std::move(steps);
    next_ = 0;
    asked_.clear();
    etag_ = "\"v1\"";
  }
  // Returns a copy made under the lock, because server threads add to the list.
  std::vector<Asked> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

  // Picks the next scripted step, works out from the request where an honest answer would begin,
  // lets the step override that, and then sets up a provider that sends the body. State shared
  // between requests is touched only inside the locked block; the rest works on local copies.
  void answer(const httplib::Request& request, httplib::Response& response,
              const TlsServer& server) {
    // Ranges are answered here; left in the request the library would cut the body again.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The answer for HEAD and for each GET after the script has run out, so a script lists only
    // the answers that misbehave.
    Step step{Answer::Whole};
    std::string etag;
    {
      const std::lock_guard lock(mutex_);
      // HEAD is neither recorded nor allowed to take a step; otherwise the size pass would shift
      // the script by one.
      if (request.method == "GET") {
        asked_.push_back({request.get_header_value("Range"), request.get_header_value("If-Range")});
        if (next_ < steps_.size()) {
          step = steps_[next_++];
        }
        // Changed before the tag is copied below, so this same answer already carries "v2" and a
        // request that says If-Range "v1" no longer matches.
        if (step.answer == Answer::NewVersion) {
          etag_ = "\"v2\"";
        }
      }
      etag = etag_;
    }
    response.set_header("ETag", etag);
    const std::size_t asked_from = range_start(request.get_header_value("Range"));
    const std::string if_range = request.get_header_value("If-Range");
    // The range counts only if the client set no condition or its tag is still current. A request
    // for bytes 30000 on with the tag "v1" against a file now at "v2" gets the whole file from 0.
    std::size_t from = if_range.empty() || if_range == etag ? asked_from : 0;
    switch (step.answer) {
      case Answer::Busy:
        response.status = 503;
        // A wait of 0 lets the client try again at once and keeps the test short.
        response.set_header("Retry-After", "0");
        response.set_content("busy", "text/plain");
        return;
      case Answer::Unsatisfiable:
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(kBody.size()));
        return;
      case Answer::IgnoreRange:
        // With the start at 0 the block below adds no range header, so the status stays an
        // ordinary 200.
        from = 0;
        break;
      // The headers and the body agree with each other, bytes 0 to 99999 of 100000; the lie is
      // only towards what the client asked for.
      case Answer::LyingRange:
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-" + std::to_string(kBody.size() - 1) + "/" +
                                                 std::to_string(kBody.size()));
        from = 0;
        break;
      default:
        break;
    }
    // Reached with a positive start only when the range is honoured. The end is inclusive, so
    // 30000 gives "bytes 30000-99999/100000".
    if (from > 0) {
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                               std::to_string(kBody.size() - 1) + "/" +
                                               std::to_string(kBody.size()));
    }
    // This is the declared length, even if fewer bytes will follow. On the fourth cut of the
    // script below, the start is 70000 and the length 30000; 10000 are sent, and the client
    // reports 20000 bytes remaining.
    const std::size_t length = kBody.size() - from;
    const bool breaks = step.answer == Answer::Cut || step.answer == Answer::Stall;
    // Capped at the length, so a step that asks for more than is left cannot read past the end of
    // the body.
    const std::size_t sent = breaks ? std::min(step.bytes, length) : length;
    const bool stalls = step.answer == Answer::Stall;
    // The provider runs after this function has returned, so the numbers are captured by value.
    // The server is held by reference and must outlive the transfer.
    response.set_content_provider(
        length, "application/octet-stream",
        [from, sent, stalls, &server](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent) {
            // The offset counts within this answer, so the start of the range is added to find the
            // place in the file. Pieces of at most 8192 bytes are sent until the limit is reached.
            return sink.write(kBody.data() + from + offset,
                              std::min<std::size_t>(sent - offset, 8192));
          }
          // A stalled answer waits here until the server stops; a cut one skips the loop and
          // returns false, which ends the connection short of the declared length.
          while (stalls && !server.stopping()) {
            std::this_thread::sleep_for(10ms);
          }
          return false;
        });
  }

 private:
  // "bytes=N-" gives N; anything else the whole file.
  static std::size_t range_start(const std::string& range) {
    if (!range.starts_with("bytes=") || !range.ends_with("-")) {
      return 0;
    }
    // Six characters stand before the number and one after it: "bytes=30000-" has 12, so 5 are
    // taken from position 6, giving 30000. A closed range such as "bytes=0-499" does not end in a
    // dash and was already turned away above.
    return static_cast<std::size_t>(std::stoull(range.substr(6, range.size() - 7)));
  }

  std::mutex mutex_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<Asked> asked_;
  std::string etag_ = "\"v1\"";
};

class ResumedDownloadTest : public DownloadManagerTest {
 protected:
  void SetUp() override {
    // Added before the base SetUp, because that one starts the server as its last step.
    server_.routes().Get("/resumable", [this](const httplib::Request& req, httplib::Response& res) {
      file_.answer(req, res, server_);
    });
    DownloadManagerTest::SetUp();
  }
  ResumableFile file_;
};

TEST_F(ResumedDownloadTest, ResumesABodyThatBreaksOff) {
  using enum ResumableFile::Answer;
  using Asked = ResumableFile::Asked;
  const Asked whole{"", ""};
  // A resume must name the tag the first answer carried, which is "v1" throughout, even where the
  // file changes before the resumed request is answered.
  const auto from = [](std::size_t offset, std::string etag = "\"v1\"") {
    return Asked{"bytes=" + std::to_string(offset) + "-", std::move(etag)};
  };
  struct Case {
    std::string name;
    std::vector<ResumableFile::Step> steps;
    std::vector<Asked> asked;
    std::vector<std::string> events;  // after the size pass and Started; "" for the error
    std::string error_start = {};
  };
  // After the size pass and Started, the first answer's size and bytes.
  const std::vector<std::string> first = {"SizeKnown 100000", "Progress"};
  // Puts the first answer's size and progress in front, so a table row spells out only what
  // happens after the first break.
  const auto then = [&first](std::vector<std::string> rest) {
    std::vector<std::string> events = first;
    events.insert(events.end(), rest.begin(), rest.end());
    return events;
  };
  // A fresh answer to a ranged request: the bars go back to nothing.
  const std::vector<std::string> over = {"SizeKnown 100000", "Restarted", "Progress"};
  // The fourth cut ends the item, after three resumes. A full 200 answer to a ranged request is
  // used as it stands, so the bars fall back without another request. A false range or a 416
  // instead costs a new request without a range, announced as "Starting over", and that is allowed
  // once: the second false range fails. The 503 brings no bytes, so the same offset is asked for
  // again.
  const Case kCases[] = {
      {"cut once",
       {{Cut, 30000}},
       {whole, from(30000)},
       then({"Resuming at 30000", "Progress", "Completed"})},
      {"cut twice",
       {{Cut, 30000}, {Cut, 20000}},
       {whole, from(30000), from(50000)},
       then({"Resuming at 30000", "Progress", "Resuming at 50000", "Progress", "Completed"})},
      {"cut four times: the last cause stays",
       {{Cut, 30000}, {Cut, 20000}, {Cut, 20000}, {Cut, 10000}},
       {whole, from(30000), from(50000), from(70000)},
       then({"Resuming at 30000", "Progress", "Resuming at 50000", "Progress", "Resuming at 70000",
             "Progress", ""}),
       "transfer closed with 20000 bytes remaining to read"},
      {"stalled, then resumed",
       {{Stall, 40000}},
       {whole, from(40000)},
       then({"Resuming at 40000", "Progress", "Completed"})},
      {"a 503 on the way",
       {{Cut, 30000}, {Busy}},
       {whole, from(30000), from(30000)},
       then({"Resuming at 30000", "Resuming at 30000", "Progress", "Completed"})},
      {"a server that ignores ranges starts over",
       {{Cut, 30000}, {IgnoreRange}},
       {whole, from(30000)},
       then({"Resuming at 30000", over[0], over[1], over[2], "Completed"})},
      {"a changed file starts over",
       {{Cut, 30000}, {NewVersion}},
       {whole, from(30000)},
       then({"Resuming at 30000", over[0], over[1], over[2], "Completed"})},
      {"a range that lies starts over once",
       {{Cut, 30000}, {LyingRange}},
       {whole, from(30000), whole},
       then({"Resuming at 30000", "Starting over", over[0], over[1], over[2], "Completed"})},
      {"a range that lies twice fails",
       {{Cut, 30000}, {LyingRange}, {Cut, 10000}, {LyingRange}},
       {whole, from(30000), whole, from(10000)},
       then({"Resuming at 30000", "Starting over", over[0], over[1], over[2], "Resuming at 10000",
             ""}),
       "Download of URL could not be resumed: the server sent bytes 0 to 99999 of 100000 for "
       "bytes 10000 to 99999 of 100000"},
      {"416 starts over once",
       {{Cut, 30000}, {Unsatisfiable}},
       {whole, from(30000), whole},
       then({"Resuming at 30000", "Starting over", over[0], over[1], over[2], "Completed"})},
  };
  const Result<std::string> digest =
      sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(ResumableFile::kBody.data()),
                           ResumableFile::kBody.size()));
  ASSERT_TRUE(digest.has_value());
  const std::string url = server_.url("/resumable");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set before the manager starts, while no run is using the file; the previous run has already
    // been drained to its end.
    file_.script(c.steps);
    // With the digest: whatever path the body took, it must be the file's bytes.
    auto manager = start({{"Only", url, *digest}});
    const RunLog log = drain(manager);
    ASSERT_EQ(log.all_finished, 1U);
    EXPECT_EQ(file_.asked(), c.asked);
    // The size pass sends only HEAD, which takes no step of the script, so these two entries are
    // the same for each row.
    std::vector<std::string> expected = {"SizeKnown 100000", "Started"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    const auto& events = log.events.at(0);
    ASSERT_EQ(events.size(), expected.size()) << ::testing::PrintToString(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!expected[i].empty()) {
        EXPECT_EQ(events[i], expected[i]);
        continue;
      }
      std::string error = c.error_start;
      // The table cannot know the address, since the server's port is known only while the test
      // runs. The three letters URL are its placeholder and are swapped for the real one here.
      if (const auto at = error.find("URL"); at != std::string::npos) {
        error.replace(at, 3, url);
      }
      EXPECT_TRUE(events[i].starts_with("Failed: " + error)) << events[i];
    }
    // A body is handed over only on success; after a failure not even the part already received
    // may appear.
    if (expected.back() == "Completed") {
      EXPECT_EQ(log.bodies.at(0), ResumableFile::kBody);
    } else {
      EXPECT_FALSE(log.bodies.contains(0));
    }
  }
}

TEST_F(DownloadManagerTest, ABodyNeverPassesTheAnnouncedSizeOrTheCeiling) {
  HttpsSettings settings = test_https_settings();
  // Applies to a body for which no size was announced. The /no-length route sends pieces of 10000
  // bytes up to 50000, so it is well past 20000 before it would end.
  settings.unannounced_size_limit = 20000;
  struct Case {
    std::string name;
    std::string path;
    std::string failure;
  };
  // In the first row GET gives no length, yet the 1000 bytes from HEAD still bind it and are named
  // in the error, not the ceiling of 20000.
  const Case kCases[] = {
      {"more than HEAD announced", "/grows", "is larger than the 1000 bytes the server announced"},
      {"no size and past the ceiling", "/no-length", "is larger than 20000 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_.url(c.path);
    auto manager = DownloadManager::start(runtime_, {{"Only", url}}, settings);
    const RunLog log = drain(manager);
    ASSERT_EQ(log.all_finished, 1U);
    EXPECT_EQ(log.events.at(0).back(), "Failed: Download of " + url + " " + c.failure);
    EXPECT_FALSE(log.bodies.contains(0));
  }
}

// The same client port on both requests means that GET travelled over the connection HEAD had
// opened, without a second TLS handshake.
TEST_F(DownloadManagerTest, ReusesTheSizePassConnectionForTheDownload) {
  auto manager = start({{"Only", server_.url("/plain.bin")}});
  const RunLog log = drain(manager);
  ASSERT_EQ(log.events.at(0).back(), "Completed");
  const std::lock_guard lock(mutex_);
  // Checked before the two entries are read, so a missing request fails cleanly instead of reading
  // past the list.
  ASSERT_EQ(client_ports_.size(), 2U);  // HEAD, then GET
  EXPECT_EQ(client_ports_[0], client_ports_[1]);
}

// A run with nothing to do must still send AllFinished and close its channel, or a caller waiting
// for the end would wait forever.
TEST_F(DownloadManagerTest, AnEmptyListOnlyFinishes) {
  auto manager = start({});
  const RunLog log = drain(manager);
  EXPECT_EQ(log.all_finished, 1U);
  EXPECT_EQ(log.messages, 1U);
}

// The item that fails comes first in the list, so a run that stopped at its first error would
// never complete the second.
TEST_F(DownloadManagerTest, OneItemFailingLeavesTheOtherAlone) {
  auto manager = start({{"A", server_.url("/missing")}, {"B", server_.url("/plain.bin")}});
  const RunLog log = drain(manager);
  EXPECT_EQ(log.events.at(0).back(), "Failed: HTTP 404 Not Found");
  EXPECT_EQ(log.events.at(1).back(), "Completed");
  EXPECT_EQ(log.bodies.at(1), kClient);
}

TEST_F(DownloadManagerTest, ADroppedManagerLetsItsRunEndQuietly) {
  {
    // The slow item stalls on the server, so the run is still busy when the manager goes out of
    // scope at the end of this block.
    auto manager = start({{"Slow", server_.url("/stall")}, {"Fast", server_.url("/plain.bin")}});
    // Dropped once the run is under way, with the slow item still to come.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<DownloadMessage> first;
    // The first message proves that the run has begun; the limit of 20 seconds keeps a silent run
    // from holding the test.
    while (!(first = manager.poll()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(first.has_value()) << "the run sent nothing in 20 s";
  }  // the receiver goes; the run carries on, and everything it sends is dropped
  // Destroying the runtime waits for the run to end: it must neither crash nor hang.
  runtime_.reset();
}

// Calls the transfer of a single item directly, without the size pass. So there is one SizeKnown
// only, after Started, and the messages carry the index 3 given by the caller and not a place in a
// list.
TEST_F(DownloadManagerTest, DownloadsOneItemAloneWithTheSharedClient) {
  auto client = HttpsClient::create(test_https_settings());
  ASSERT_TRUE(client.has_value());
  auto [sender, receiver] = make_channel<DownloadMessage>();
  DownloadManager manager{std::move(receiver)};
  // The sender is moved in, so no copy stays behind in the test. The call returns when the
  // transfer is over, which is why the loop below can read everything without waiting and the
  // channel is closed afterwards.
  DownloadManager::download_with_progress(*client, server_.url("/plain.bin"), 3, std::move(sender));
  RunLog log;
  while (auto message = manager.poll()) {
    log.record(std::move(*message));
  }
  EXPECT_EQ(log.events.at(3),
            (std::vector<std::string>{"Started", "SizeKnown 700000", "Progress", "Completed"}));
  EXPECT_EQ(log.bodies.at(3), kClient);
  EXPECT_TRUE(manager.receiver.closed());
}

// Applying messages to the progress record, with a clock the test controls.
class ApplyDownloadMessage : public ::testing::Test {
 protected:
  using Message = DownloadMessage;
  // A fixed starting point for the made-up clock. Tests add offsets to it, so the rates come out
  // exact and do not depend on how fast the machine is.
  const std::chrono::steady_clock::time_point t0{};

  // The record and the speed tracker are updated together by one call; the given time takes the
  // place of the clock.
  void apply(DownloadMessage message, std::chrono::steady_clock::time_point at) {
    apply_download_message(progress_, tracker_, std::move(message), at);
  }

  DownloadProgress progress_ =
      DownloadProgress::for_requests({{"WickerLoom Client", "u1"}, {"FFmpeg Libraries", "u2"}});
  // Starts at t0 too, so the first sample is measured from there: 200000 bytes at t0 + 1 s make
  // 200000 bytes per second.
  SpeedTracker tracker_{t0};
};

TEST_F(ApplyDownloadMessage, StartsFromOnePendingItemPerRequest) {
  ASSERT_EQ(progress_.items.size(), 2U);
  EXPECT_EQ(progress_.items[1].name, "FFmpeg Libraries");
  EXPECT_EQ(progress_.items[0].status.kind, DownloadStatus::Pending);
  EXPECT_EQ(progress_.total_bytes, 0U);
  EXPECT_FALSE(progress_.eta_seconds.has_value());
}

TEST_F(ApplyDownloadMessage, SizesMoveOnlyPendingItemsAndKeepTheTotal) {
  apply({Message::SizeKnown{0, 1000}}, t0);
  apply({Message::SizeKnown{1, 0}}, t0);
  EXPECT_EQ(progress_.items[0].status.kind, DownloadStatus::Queried);
  // A size of 0 still says that the server has been asked, so the item leaves Pending although the
  // total does not grow.
  EXPECT_EQ(progress_.items[1].status.kind, DownloadStatus::Queried);  // even with size 0
  EXPECT_EQ(progress_.total_bytes, 1000U);

  apply({Message::Started{1}}, t0);
  // The size from GET replaces the 0 from HEAD, and the total follows to 1000 + 500 = 1500.
  apply({Message::SizeKnown{1, 500}}, t0);
  EXPECT_EQ(progress_.items[1].status.kind, DownloadStatus::Downloading);  // not moved back
  EXPECT_EQ(progress_.items[1].total_bytes, 500U);
  EXPECT_EQ(progress_.total_bytes, 1500U);

  // There are only items 0 and 1. An index beyond them must be ignored and must not add its 99
  // bytes to the total.
  apply({Message::SizeKnown{7, 99}}, t0);  // names no item
  EXPECT_EQ(progress_.total_bytes, 1500U);
}

TEST_F(ApplyDownloadMessage, ProgressFeedsTheRateAndTheRemainingTime) {
  struct Step {
    std::uint64_t index;
    // The item's count so far, not an increment: in the third step item 1 goes from 100000 to
    // 600000, and with the 200000 of item 0 the total is 800000.
    std::uint64_t downloaded;
    std::chrono::milliseconds at;
    std::uint64_t expected_total_downloaded;
    double expected_speed;
    std::optional<double> expected_eta;
  };
  // The two sizes add up to 2000000 bytes, and the remaining time is what is left divided by the
  // rate. After the last step the samples 200000, 600000 and 0 average about 266667 bytes per
  // second, so 1200000 bytes take 4.5 seconds.
  apply({Message::SizeKnown{0, 1000000}}, t0);
  apply({Message::SizeKnown{1, 1000000}}, t0);
  const Step kSteps[] = {
      // 200000 bytes after 1 s: 200000 B/s, 1800000 bytes to go.
      {0, 200000, 1000ms, 200000, 200000.0, 9.0},
      // Too soon after the last sample: the rate stands, the remaining time follows the bytes.
      {1, 100000, 1050ms, 300000, 200000.0, 8.5},
      // 600000 more bytes in the next second: the mean of both samples.
      {1, 600000, 2000ms, 800000, 400000.0, 3.0},
      // A message naming no item still feeds the rate: no new bytes in a second.
      {9, 5, 3000ms, 800000, 800000.0 / 3.0, 1200000.0 / (800000.0 / 3.0)},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.at.count());
    apply({Message::Progress{step.index, step.downloaded}}, t0 + step.at);
    EXPECT_EQ(progress_.downloaded_bytes, step.expected_total_downloaded);
    EXPECT_DOUBLE_EQ(progress_.speed, step.expected_speed);
    // Both sides must agree on whether there is a time at all before either value is read.
    ASSERT_EQ(progress_.eta_seconds.has_value(), step.expected_eta.has_value());
    if (step.expected_eta) {
      EXPECT_DOUBLE_EQ(*progress_.eta_seconds, *step.expected_eta);
    }
  }
}

// At this rate the 900 bytes left would take 9 seconds, but the rate has to be above 100, not
// equal to it, before a time is shown.
TEST_F(ApplyDownloadMessage, NoRemainingTimeAtOrBelowAHundredBytesPerSecond) {
  apply({Message::SizeKnown{0, 1000}}, t0);
  apply({Message::Progress{0, 100}}, t0 + 1s);  // exactly 100 B/s
  EXPECT_DOUBLE_EQ(progress_.speed, 100.0);
  EXPECT_FALSE(progress_.eta_seconds.has_value());
}

// The total is 0 and 5000 bytes have arrived. Subtracting the one from the other unsigned would
// wrap to a huge remainder, so the time must stop at 0; the rate of 5000 is high enough for a time
// to be given.
TEST_F(ApplyDownloadMessage, MoreBytesThanDeclaredFloorTheRemainingTimeAtZero) {
  apply({Message::SizeKnown{0, 0}}, t0);  // HEAD without a length
  apply({Message::Progress{0, 5000}}, t0 + 1s);
  ASSERT_TRUE(progress_.eta_seconds.has_value());
  EXPECT_EQ(*progress_.eta_seconds, 0.0);
}

TEST_F(ApplyDownloadMessage, CompletedMovesTheBodyAndFailedKeepsTheText) {
  const std::uint8_t bytes[] = {1, 2, 3};
  ByteBuffer body(bytes);
  // The address is noted before the move. If the record later holds the same address, the bytes
  // changed owner without being copied, which matters for large downloads.
  const std::uint8_t* storage = body.data();
  apply({Message::Completed{0, std::move(body)}}, t0);
  EXPECT_EQ(progress_.items[0].status.kind, DownloadStatus::Downloaded);
  ASSERT_TRUE(progress_.items[0].data.has_value());
  EXPECT_EQ(progress_.items[0].data->data(), storage) << "the body was copied, not moved";

  apply({Message::Failed{1, "HTTP 404 Not Found"}}, t0);
  EXPECT_EQ(progress_.items[1].status,
            (DownloadStatus{DownloadStatus::Failed, "HTTP 404 Not Found"}));

  apply({Message::Completed{5, ByteBuffer(bytes)}}, t0);  // names no item: nothing changes
  apply({Message::AllFinished{}}, t0);
  // Neither the stray completion for item 5 nor AllFinished may disturb the three bytes already
  // kept for item 0.
  EXPECT_EQ(progress_.items[0].data->size(), 3U);
}

}  // namespace
}  // namespace wickerloom
