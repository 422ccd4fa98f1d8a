// The HTTPS client behind a proxy: a route the system gives is really taken (a CONNECT tunnel
// through a proxy on 127.0.0.1 to the test server), a proxy the environment names wins over it,
// and a failing proxy is reported without the credentials it was given.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/https.hpp"
#include "support/connect_proxy.hpp"
#include "support/environment.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class HttpsProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.start();
    // The variables curl reads for https come back as they were; test_https_settings() clears
    // them, and each test sets what it needs.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      environment_.set(name, std::nullopt);
    }
    settings_ = test::test_https_settings();
  }

  // GET /hello with the given settings; the body, or the failure's text.
  std::string fetch(const HttpsSettings& settings) {
    auto client = HttpsClient::create(settings);
    if (!client) {
      return client.error().message();
    }
    const auto response = client->get(server_.url("/hello"));
    return response ? response->body : response.error().message();
  }

  [[nodiscard]] std::string tunnel_line() const {
    return "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1";
  }

  test::TlsServer server_;
  test::ScopedEnvironment environment_;
  HttpsSettings settings_;
};

TEST_F(HttpsProxyTest, TakesTheSystemsRoute) {
  test::ConnectProxy proxy;
  std::vector<std::string> asked;
  settings_.system_proxy = [&](std::string_view url) {
    asked.emplace_back(url);
    return ProxyRoute{proxy.url()};
  };
  EXPECT_EQ(fetch(settings_), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));
  EXPECT_THAT(asked, ElementsAre(server_.url("/hello")));
}

TEST_F(HttpsProxyTest, GoesStraightToTheServerWhenTheSystemSaysSo) {
  // no_proxy must not turn the system's route into something else, in either direction.
  test::ConnectProxy proxy;
  environment_.set("NO_PROXY", "127.0.0.1");
  environment_.set("no_proxy", "127.0.0.1");
  settings_.system_proxy = [&](std::string_view) { return ProxyRoute{proxy.url()}; };
  EXPECT_EQ(fetch(settings_), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));

  settings_.system_proxy = [](std::string_view) { return ProxyRoute{}; };
  EXPECT_EQ(fetch(settings_), "hello");
  settings_.system_proxy = [](std::string_view) { return std::optional<ProxyRoute>(); };
  EXPECT_EQ(fetch(settings_), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));
}

TEST_F(HttpsProxyTest, AProxyInTheEnvironmentWins) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(name);
    test::ConnectProxy named;
    test::ConnectProxy system;
    bool asked = false;
    settings_.system_proxy = [&](std::string_view) {
      asked = true;
      return ProxyRoute{system.url()};
    };
    {
      const test::ScopedEnvironment environment(name, named.url());
      EXPECT_EQ(fetch(settings_), "hello");
    }
    EXPECT_THAT(named.request_lines(), ElementsAre(tunnel_line()));
    EXPECT_THAT(system.request_lines(), IsEmpty());
    EXPECT_FALSE(asked);
  }
}

TEST_F(HttpsProxyTest, AnEmptyVariableNamesNoProxy) {
  test::ConnectProxy system;
  const test::ScopedEnvironment environment("https_proxy", "");
  settings_.system_proxy = [&](std::string_view) { return ProxyRoute{system.url()}; };
  EXPECT_EQ(fetch(settings_), "hello");
  EXPECT_THAT(system.request_lines(), ElementsAre(tunnel_line()));
}

TEST_F(HttpsProxyTest, AFailingProxyIsReportedWithoutItsCredentials) {
  const int port = test::closed_port();
  settings_.system_proxy = [port](std::string_view) {
    return ProxyRoute{"http://wickerloom:s3cret-word@127.0.0.1:" + std::to_string(port)};
  };
  const std::string failure = fetch(settings_);
  EXPECT_THAT(failure, HasSubstr("127.0.0.1 port " + std::to_string(port)));
  EXPECT_THAT(failure, HasSubstr("for url (" + server_.url("/hello") + ")"));
  EXPECT_THAT(failure, Not(HasSubstr("s3cret-word")));
}

TEST_F(HttpsProxyTest, HandsTheCredentialsToTheProxy) {
  test::ConnectProxy proxy;
  settings_.system_proxy = [&](std::string_view) {
    return ProxyRoute{"http://wickerloom:s3cret-word@127.0.0.1:" + std::to_string(proxy.port())};
  };
  EXPECT_EQ(fetch(settings_), "hello");
  const auto heads = proxy.request_heads();
  ASSERT_EQ(heads.size(), 1U);
  // Basic, "wickerloom:s3cret-word" in base64.
  EXPECT_THAT(heads[0], HasSubstr("Proxy-Authorization: Basic d2lja2VybG9vbTpzM2NyZXQtd29yZA=="));
}

}  // namespace
}  // namespace wickerloom
