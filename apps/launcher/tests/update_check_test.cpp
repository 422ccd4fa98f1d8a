/*
 * Exercises manifest_url and LauncherApp::check_for_updates, from the address requested to the
 * value or error message that comes back. The UpdateCheck fixture registers routes on a local TLS
 * server, each with its own kind of answer, and then starts it. check() takes a path, runs the
 * request on the runtime and returns a Result. HTTP and JSON failures are compared by their full
 * message; size, time and transport failures by how the message starts and ends, because the
 * address is appended.
 */
#include "app/update_check.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/launcher_app.hpp"
#include "runtime/runtime.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using test::test_https_settings;
using test::TlsServer;
using namespace std::chrono_literals;

// Served as one line with no final newline, which the line and column numbers in the expected
// parse errors depend on. No test reads "extra", but its presence must not make the parse fail.
constexpr std::string_view kManifest =
    R"({"client":{"version":"1.4.2","windows-arm64":{"url":"https://cdn.test/c.zst"},)"
    R"("linux-x64":{"url":"https://cdn.test/l.zst"}},"extra":{"kept":false},)"
    R"("ffmpeg-windows-arm64":{"version":"7.1","url":"https://cdn.test/f.zip","files":["a.dll"]},)"
    R"("updated":"today"})";

// manifest_url writes whole seconds since the epoch, so 1765792800.999 still gives
// nocache=1765792800 and two checks within a second ask for the same address. Times before the
// epoch are clamped: five seconds earlier gives 0, not -5.
TEST(UpdateCheckUrl, ChangesOnlyWithTheSecond) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point epoch{};
  const auto at = epoch + seconds(1765792800);
  EXPECT_EQ(manifest_url("https://cdn.test", at),
            "https://cdn.test/latest.json?nocache=1765792800");
  EXPECT_EQ(manifest_url("https://cdn.test", at + milliseconds(999)),
            manifest_url("https://cdn.test", at));
  EXPECT_EQ(manifest_url("https://cdn.test", at + seconds(1)),
            "https://cdn.test/latest.json?nocache=1765792801");
  EXPECT_EQ(manifest_url("https://cdn.test", epoch - seconds(5)),
            "https://cdn.test/latest.json?nocache=0");
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    routes.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kManifest), "application/json");
    });
    routes.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/latest.json"));
    });
    routes.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json");
    });
    // The digits in the path become the status, so /status/503 answers 503. The body is not JSON:
    // a check that parsed before looking at the status would report a parse error instead of the
    // HTTP one.
    routes.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("<html>down</html>", "text/html");
    });
    routes.Get("/body", [](const httplib::Request& req, httplib::Response& res) {
      const std::string kind = req.get_param_value("kind");
      std::string body;
      if (kind == "newline") {
        body = std::string(kManifest) + "\n";
      } else if (kind == "second-value") {
        body = std::string(kManifest) + "\n{}";
      } else if (kind == "utf8-bom") {
        body = "\xEF\xBB\xBF" + std::string(kManifest);
      } else if (kind == "utf16-bom") {
        body = "\xFF\xFE{\0}\0";
      } else if (kind == "html") {
        body = "<!doctype html><p>maintenance</p>";
      } else if (kind == "invalid-utf8") {
        // The middle piece is an ordinary literal because a raw string would keep \xE9 as four
        // characters. The value ends in the lone byte E9, which is not valid UTF-8.
        body = R"({"client":{"version":"1.0"},"updated":"caf)"
               "\xE9"
               R"("})";
      }
      // 204 is still a success status, so the empty case gets past the status check and fails on
      // parsing nothing.
      res.status = kind == "empty" ? 204 : 200;
      res.set_content(body, "application/json");
    });
    // A manifest too big to be one, announced or sent without a length.
    routes.Get("/huge", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("length") == "announced") {
        res.set_content(std::string(2U << 20, ' '), "application/json");
        return;
      }
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         // No length is sent, so the limit has to be noticed while
                                         // reading. Sixteen pieces of 65536 bytes reach exactly
                                         // 1048576 and the seventeenth goes over, long before
                                         // done() at 8 MiB.
                                         if (offset < (8U << 20)) {
                                           const std::string piece(64U << 10, ' ');
                                           sink.write(piece.data(), piece.size());
                                         } else {
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    // A byte every 200 ms: never slow enough for the stall rule, never finished.
    routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(200ms);
                                         sink.write(" ", 1);
                                         // Returning false ends the response. Without it the
                                         // handler would keep sending to a connected client and
                                         // could hold up the server's shutdown.
                                         return !server_.stopping();
                                       });
    });
    server_.start();
  }

  // As the launcher runs it: on the runtime, with the UI thread waiting for the result.
  Result<LatestVersions> check(std::string_view path) {
    const std::string url = server_.url(path);
    // The lambda borrows url from this frame. That works because block_on hands back the lambda's
    // result, so it cannot return before the lambda has finished.
    return runtime_->block_on(
        [&url] { return LauncherApp::check_for_updates(url, test_https_settings()); });
  }

  std::shared_ptr<Runtime> runtime_ = Runtime::create(2).value();

  TlsServer server_;
};

// The query does not affect which route matches, the redirect stays on HTTPS, and whitespace after
// the JSON is accepted, unlike a second value.
TEST_F(UpdateCheck, ReturnsTheManifestWithEveryListedKey) {
  for (const std::string_view path : {"/latest.json?nocache=12", "/moved", "/body?kind=newline"}) {
    SCOPED_TRACE(path);
    const auto latest = check(path);
    ASSERT_TRUE(latest.has_value()) << latest.error().message();
    EXPECT_EQ(latest->client.version, "1.4.2");
    ASSERT_TRUE(latest->client.linux_x64.has_value());
    EXPECT_EQ(latest->client.linux_x64->url, "https://cdn.test/l.zst");
    ASSERT_TRUE(latest->ffmpeg_windows_arm64.has_value());
    EXPECT_EQ(latest->ffmpeg_windows_arm64->files, std::vector<std::string>{"a.dll"});
    EXPECT_EQ(latest->updated, "today");
  }
}

// The E9 byte becomes EF BF BD, the UTF-8 form of U+FFFD, so a bad byte costs one character and
// not the manifest.
TEST_F(UpdateCheck, ReplacesInvalidUtf8BeforeReading) {
  const auto latest = check("/body?kind=invalid-utf8");
  ASSERT_TRUE(latest.has_value()) << latest.error().message();
  EXPECT_EQ(latest->updated, "caf\xEF\xBF\xBD");
}

TEST_F(UpdateCheck, FailsWithTheMessagesUsersSee) {
  struct Case {
    std::string_view path;
    std::string_view message;
  };
  constexpr Case kCases[] = {
      {"/status/304", "CDN returned HTTP 304 Not Modified - server may be unavailable"},
      {"/status/404", "CDN returned HTTP 404 Not Found - server may be unavailable"},
      {"/status/500", "CDN returned HTTP 500 Internal Server Error - server may be unavailable"},
      {"/status/503", "CDN returned HTTP 503 Service Unavailable - server may be unavailable"},
      {"/status/599", "CDN returned HTTP 599 <unknown status code> - server may be unavailable"},
      {"/body?kind=empty",
       "Invalid response from CDN: EOF while parsing a value at line 1 column 0"},
      {"/body?kind=html", "Invalid response from CDN: expected value at line 1 column 1"},
      {"/body?kind=second-value",
       "Invalid response from CDN: trailing characters at line 2 column 1"},
      {"/body?kind=utf8-bom", "Invalid response from CDN: expected value at line 1 column 1"},
      {"/body?kind=utf16-bom", "Invalid response from CDN: expected value at line 1 column 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto latest = check(c.path);
    ASSERT_FALSE(latest.has_value());
    EXPECT_EQ(latest.error().message(), c.message);
  }
}

TEST_F(UpdateCheck, AManifestTooLargeOrTooSlowEndsTheCheck) {
  HttpsSettings settings = test_https_settings();
  // /trickle has no end of its own, so this deadline is what stops it, after about seven bytes at
  // one every 200 ms.
  settings.manifest_deadline = 1500ms;
  struct Case {
    std::string path;
    std::string message_start;
  };
  const Case kCases[] = {
      {"/huge?length=announced", "Response larger than 1048576 bytes"},
      {"/huge?length=none", "Response larger than 1048576 bytes"},
      {"/trickle", "Operation timed out after "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string url = server_.url(c.path);
    const auto latest =
        runtime_->block_on([&] { return LauncherApp::check_for_updates(url, settings); });
    ASSERT_FALSE(latest.has_value());
    const std::string& message = latest.error().message();
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_TRUE(message.ends_with(" for url (" + url + ")")) << message;
  }
}

TEST_F(UpdateCheck, TransportFailuresNameTheClientsReasonAndTheUrl) {
  const std::string closed =
      "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/latest.json?nocache=7";
  HttpsSettings untrusting = test_https_settings();
  untrusting.trusted_roots_pem = test::test_pki().other_ca_pem;
  struct Case {
    std::string name;
    std::string url;
    HttpsSettings settings;
    std::string message_start;
  };
  // A redirect to http must give the same error as an http address given directly, so the limit on
  // protocols has to hold for redirects too.
  const Case kCases[] = {
      {"closed port", closed, test_https_settings(), "Failed to connect to 127.0.0.1 port "},
      {"untrusted certificate", server_.url("/latest.json"), untrusting,
       "SSL certificate problem: "},
      {"redirect to http", server_.url("/to-http"), test_https_settings(),
       "Protocol \"http\" not supported"},
      {"plain http", "http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json",
       test_https_settings(), "Protocol \"http\" not supported"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto latest = LauncherApp::check_for_updates(c.url, c.settings);
    ASSERT_FALSE(latest.has_value());
    const std::string& message = latest.error().message();
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    // The address named is the one passed in: after the redirect it is still /to-http, not the
    // http target.
    EXPECT_TRUE(message.ends_with(" for url (" + c.url + ")")) << message;
  }
}

}  // namespace
}  // namespace wickerloom
