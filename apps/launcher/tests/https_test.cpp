#include "net/https.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "main/production_environment.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using test::test_https_settings;
using test::TlsServer;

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
