// The current user's proxy settings as WinHTTP reads them (the value the system's settings
// dialog writes to the registry), and the launcher's requests taking the route they give: a
// proxy entered by hand, its bypass list, and a configuration script served on 127.0.0.1. Each
// test writes the settings for its own length and puts back what was there.
//
// Not tested: detection of a script on the network (WPAD). It asks DHCP servers and the DNS for
// "wpad.<the machine's domain>", neither of which a test may stand up or reach from here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "net/https.hpp"
#include "net/system_proxy.hpp"
#include "platform/proxy.hpp"
#include "support/connect_proxy.hpp"
#include "support/environment.hpp"
#include "support/tls_server.hpp"

namespace wickerloom {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The flags of the settings value: which of the dialog's boxes are ticked.
constexpr DWORD kDirect = 0x1;
constexpr DWORD kManualProxy = 0x2;
constexpr DWORD kScript = 0x4;
constexpr DWORD kDetect = 0x8;

struct ConnectionSettings {
  DWORD flags = kDirect;
  std::string proxy = {};
  std::string bypass = {};
  std::string script = {};
};

// The layout the system writes: a version, a change counter, the flags, then three counted
// texts; what follows them (detection's last results) is left empty.
std::vector<BYTE> settings_value(const ConnectionSettings& settings) {
  std::vector<BYTE> value;
  const auto add_dword = [&value](DWORD number) {
    for (int shift = 0; shift < 32; shift += 8) {
      value.push_back(static_cast<BYTE>((number >> shift) & 0xFF));
    }
  };
  const auto add_text = [&](std::string_view text) {
    add_dword(static_cast<DWORD>(text.size()));
    value.insert(value.end(), text.begin(), text.end());
  };
  add_dword(0x46);
  add_dword(1);
  add_dword(settings.flags);
  add_text(settings.proxy);
  add_text(settings.bypass);
  add_text(settings.script);
  value.resize(value.size() + 32);
  return value;
}

// The current user's connection settings replaced for the length of a test.
class ScopedConnectionSettings {
 public:
  explicit ScopedConnectionSettings(const ConnectionSettings& settings) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("the Internet Settings key could not be opened");
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size);
      RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_->data(), &size);
      saved_->resize(size);
    }
    set(settings_value(settings));
  }
  ~ScopedConnectionSettings() {
    if (saved_) {
      set(*saved_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  ScopedConnectionSettings(const ScopedConnectionSettings&) = delete;
  ScopedConnectionSettings& operator=(const ScopedConnectionSettings&) = delete;

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

  void set(const std::vector<BYTE>& value) {
    RegSetValueExW(key_, kValue, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
  }

  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> saved_;
};

bool operator==(const platform::ProxySettings& a, const platform::ProxySettings& b) {
  return a.auto_detect == b.auto_detect && a.auto_config_url == b.auto_config_url &&
         a.manual.proxy == b.manual.proxy && a.manual.bypass == b.manual.bypass;
}

TEST(SystemProxySettings, AreWhatTheUserTicked) {
  struct Case {
    const char* description;
    ConnectionSettings written;
    platform::ProxySettings read;
  };
  const Case cases[] = {
      {"nothing ticked", {.flags = kDirect}, {}},
      {"a manual proxy",
       {.flags = kDirect | kManualProxy,
        .proxy = "http=a:1;https=proxy.corp.example:3128",
        .bypass = "<local>;*.corp.example"},
       {.manual = {.proxy = "http=a:1;https=proxy.corp.example:3128",
                   .bypass = "<local>;*.corp.example"}}},
      {"a script and detection",
       {.flags = kDirect | kScript | kDetect, .script = "http://wpad.corp.example/proxy.pac"},
       {.auto_detect = true, .auto_config_url = "http://wpad.corp.example/proxy.pac"}},
      // What the user typed stays in the value while the box is not ticked; it does not count.
      {"a manual proxy not ticked",
       {.flags = kDirect | kScript, .proxy = "proxy:8080", .script = "http://pac.example/p"},
       {.auto_config_url = "http://pac.example/p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const ScopedConnectionSettings settings(c.written);
    const auto read = platform::current_user_proxy_settings();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == c.read) << "proxy \"" << read->manual.proxy << "\", bypass \""
                                 << read->manual.bypass << "\", script \"" << read->auto_config_url
                                 << "\", detect " << read->auto_detect;
  }
}

class SystemProxyRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.start();
    settings_ = test::test_https_settings();
    // Built per test, so the settings are read afresh: the shipped router reads them once.
    settings_.system_proxy = system_proxy_router();
  }

  std::string fetch() {
    auto client = HttpsClient::create(settings_);
    if (!client) {
      return client.error().message();
    }
    const auto response = client->get(server_.url("/hello"));
    return response ? response->body : response.error().message();
  }

  [[nodiscard]] std::string tunnel_line() const {
    return "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1";
  }

  // A configuration script served over plain http on 127.0.0.1, as an intranet server would.
  class ScriptServer {
   public:
    explicit ScriptServer(std::string script) {
      server_.Get("/proxy.pac", [script](const httplib::Request&, httplib::Response& res) {
        res.set_content(script, "application/x-ns-proxy-autoconfig");
      });
      // WinHTTP keeps the connection open; one request each, or stopping waits out keep-alive.
      server_.set_keep_alive_max_count(1);
      port_ = server_.bind_to_any_port("127.0.0.1");
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ~ScriptServer() {
      server_.stop();
      thread_.join();
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    [[nodiscard]] std::string url() const {
      return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac";
    }

   private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
  };

  test::TlsServer server_;
  HttpsSettings settings_;
};

TEST_F(SystemProxyRouteTest, RequestsTakeTheManualProxy) {
  test::ConnectProxy proxy;
  const ScopedConnectionSettings settings(
      {.flags = kDirect | kManualProxy,
       .proxy = "http=127.0.0.1:1;https=127.0.0.1:" + std::to_string(proxy.port()),
       .bypass = "<local>"});
  EXPECT_EQ(fetch(), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));
}

TEST_F(SystemProxyRouteTest, TheBypassListSendsRequestsStraightToTheServer) {
  test::ConnectProxy proxy;
  const ScopedConnectionSettings settings({.flags = kDirect | kManualProxy,
                                           .proxy = "127.0.0.1:" + std::to_string(proxy.port()),
                                           .bypass = "*.corp.example;127.0.0.*"});
  EXPECT_EQ(fetch(), "hello");
  EXPECT_THAT(proxy.request_lines(), IsEmpty());
}

TEST_F(SystemProxyRouteTest, AProxyInTheEnvironmentWins) {
  test::ConnectProxy named;
  test::ConnectProxy system;
  const test::ScopedEnvironment environment("HTTPS_PROXY", named.url());
  const ScopedConnectionSettings settings(
      {.flags = kDirect | kManualProxy, .proxy = "127.0.0.1:" + std::to_string(system.port())});
  EXPECT_EQ(fetch(), "hello");
  EXPECT_THAT(named.request_lines(), ElementsAre(tunnel_line()));
  EXPECT_THAT(system.request_lines(), IsEmpty());
}

TEST_F(SystemProxyRouteTest, AScriptChoosesTheProxy) {
  test::ConnectProxy proxy;
  const ScriptServer script(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"127.0.0.1\") return \"PROXY 127.0.0.1:" +
      std::to_string(proxy.port()) +
      "\";\n"
      "  return \"DIRECT\";\n"
      "}\n");
  // A manual proxy on a closed port: it is not used while the script answers.
  const ScopedConnectionSettings settings(
      {.flags = kDirect | kScript | kManualProxy,
       .proxy = "127.0.0.1:" + std::to_string(test::closed_port()),
       .script = script.url()});

  const auto system = platform::current_user_proxy_settings();
  ASSERT_TRUE(system.has_value());
  const auto answer = platform::automatic_proxy_lists(server_.url("/"), *system);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->proxy, "127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(platform::automatic_proxy_lists("https://elsewhere.example/", *system)->proxy, "");

  EXPECT_EQ(fetch(), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));
}

TEST_F(SystemProxyRouteTest, AScriptThatCannotBeFetchedLeavesTheManualProxy) {
  test::ConnectProxy proxy;
  const ScopedConnectionSettings settings(
      {.flags = kDirect | kScript | kManualProxy,
       .proxy = "127.0.0.1:" + std::to_string(proxy.port()),
       .script = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/proxy.pac"});

  const auto system = platform::current_user_proxy_settings();
  ASSERT_TRUE(system.has_value());
  EXPECT_FALSE(platform::automatic_proxy_lists(server_.url("/"), *system).has_value());

  EXPECT_EQ(fetch(), "hello");
  EXPECT_THAT(proxy.request_lines(), ElementsAre(tunnel_line()));
}

}  // namespace
}  // namespace wickerloom
