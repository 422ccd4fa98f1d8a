#include "net/https.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "main/production_environment.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using test::test_https_settings;
using test::TlsServer;

// `text` as a gzip member, the way a web server compresses an answer on the fly.
std::string gzipped(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return done == Z_STREAM_END ? out : std::string();
}

TEST(HttpsStatusText, NamesRegisteredCodesOnly) {
  struct Case {
    long status;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {304, "304 Not Modified"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},  // registered as unused
      {418, "418 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

TEST(HttpsContentRange, ReadsOnlyAWellFormedByteRange) {
  struct Case {
    std::string_view text;
    std::optional<ContentRange> range;
  };
  const Case kCases[] = {
      {"bytes 100-199/200", ContentRange{100, 199, 200}},
      {"bytes 0-0/1", ContentRange{0, 0, 1}},
      {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
      {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
       ContentRange{18446744073709551614U, 18446744073709551614U, 18446744073709551615U}},
      {"bytes */200", std::nullopt},        // a 416's: no range at all
      {"bytes 100-199/150", std::nullopt},  // past the end it names
      {"bytes 200-100/300", std::nullopt},
      {"bytes 100-/200", std::nullopt},
      {"bytes -5-9/200", std::nullopt},
      {"bytes 1-2/3/4", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes 18446744073709551616-1/2", std::nullopt},  // too large to hold
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parse_content_range(c.text), c.range) << c.text;
  }
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.routes().Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/loop"));
    });
    server_.start();
  }

  TlsServer server_;
};

TEST_F(HttpsClientTest, TrustsOnlyTheAuthoritiesItIsGiven) {
  auto client = HttpsClient::create(test_https_settings());
  ASSERT_TRUE(client.has_value());
  const auto response = client->get(server_.url("/hello"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "hello");
}

TEST_F(HttpsClientTest, TheShippedTrustCannotBeWidenedAtRunTime) {
  // Variables that widen trust in other programs on the same libraries must not reach the
  // launcher: it trusts the bundle compiled into it and nothing else.
  test::TempDir dir;
  const auto authority = dir / "ca.pem";
  test::write_file(authority, test::test_pki().ca_pem);
  std::optional<Result<HttpsClient::Response>> response;
  {
    test::ScopedEnvironment widened;
    widened.set("SSL_CERT_FILE", authority.string());
    widened.set("CURL_CA_BUNDLE", authority.string());
    widened.set("SSL_CERT_DIR", dir.path().string());
    HttpsSettings shipped = production_https_settings();
    shipped.stall_timeout = std::chrono::seconds(5);
    auto client = HttpsClient::create(shipped);
    ASSERT_TRUE(client.has_value());
    response = client->get(server_.url("/hello"));
  }
  ASSERT_FALSE(response->has_value());
  EXPECT_TRUE(response->error().message().starts_with("SSL certificate problem"))
      << response->error().message();
}

TEST_F(HttpsClientTest, DecodesACompressedAnswerWithinTheLimitOfItsDecodedSize) {
  // What a manifest compresses to: long runs of the same names and digests.
  std::string manifest = "{\"items\": [";
  for (int i = 0; i < 200; ++i) {
    manifest += "{\"url\": \"https://cdn.example.com/client-1.0." + std::to_string(i) + ".zst\"},";
  }
  manifest += "{}]}";
  const std::string compressed = gzipped(manifest);
  ASSERT_FALSE(compressed.empty());
  ASSERT_LT(compressed.size(), manifest.size() / 4);
  TlsServer server;
  std::string offered;
  server.routes().Get("/latest.json", [&](const httplib::Request& req, httplib::Response& res) {
    offered = req.get_header_value("Accept-Encoding");
    res.set_header("Content-Encoding", "gzip");
    // A type the test server would not compress again by itself.
    res.set_content(compressed, "application/octet-stream");
  });
  server.start();
  auto client = HttpsClient::create(test_https_settings());
  ASSERT_TRUE(client.has_value());

  const auto whole = client->get(server.url("/latest.json"));
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->body, manifest);
  EXPECT_NE(offered.find("gzip"), std::string::npos) << offered;

  // The limit is there for what the launcher holds and reads: the decoded bytes, not the few
  // that crossed the network.
  const std::uint64_t limit = compressed.size() * 2;
  const auto bounded =
      client->get(server.url("/latest.json"), {.deadline = {}, .max_body_bytes = limit});
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().message(), "Response larger than " + std::to_string(limit) +
                                           " bytes for url (" + server.url("/latest.json") + ")");
}

TEST_F(HttpsClientTest, CountsOnlyFailuresThatPassAsInterruptions) {
  // A server restarting refuses connections for a moment, which a download outlasts; a
  // certificate that is not trusted stays untrusted however often it is asked.
  HttpsSettings untrusting = test_https_settings();
  untrusting.trusted_roots_pem = test::test_pki().other_ca_pem;
  struct Case {
    const char* name;
    HttpsSettings settings;
    std::string url;
    bool interrupted;
  };
  const Case kCases[] = {
      {"refused connection", test_https_settings(),
       "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/file", true},
      {"untrusted certificate", untrusting, server_.url("/hello"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = HttpsClient::create(c.settings);
    ASSERT_TRUE(client.has_value());
    std::vector<HttpsRequest> requests{HttpsRequest{.url = c.url}};
    const std::vector<HttpsOutcome> outcomes = client->perform(requests);
    ASSERT_EQ(outcomes.size(), 1U);
    ASSERT_TRUE(outcomes[0].error.has_value());
    EXPECT_EQ(outcomes[0].interrupted, c.interrupted) << *outcomes[0].error;
  }
}

TEST_F(HttpsClientTest, GivesUpOnEndlessRedirects) {
  HttpsSettings settings = test_https_settings();
  settings.max_redirects = 3;
  auto client = HttpsClient::create(settings);
  ASSERT_TRUE(client.has_value());
  const auto response = client->get(server_.url("/loop"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(),
            "Maximum (3) redirects followed for url (" + server_.url("/loop") + ")");
}

}  // namespace
}  // namespace wickerloom
