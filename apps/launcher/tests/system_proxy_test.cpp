// The system's proxy settings read as Windows reads them, on every host: which proxy a list names
// for https, which hosts its bypass list sends straight to the server, how automatic
// configuration and the manual settings take turns, and what is asked of the system how often.

#include "net/system_proxy.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wickerloom {
namespace {

using platform::ProxyLists;
using platform::ProxySettings;

TEST(HttpsProxyFromList, TakesTheEntryForHttpsInCurlsTerms) {
  struct Case {
    std::string_view list;
    std::optional<std::string_view> proxy;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" ; ", std::nullopt},
      {"proxy.corp:8080", "http://proxy.corp:8080"},
      // The system's default port, not curl's (1080).
      {"proxy.corp", "http://proxy.corp:80"},
      {"http://proxy.corp:8080/", "http://proxy.corp:8080"},
      {"https://proxy.corp:3128", "https://proxy.corp:3128"},
      {"https://proxy.corp", "https://proxy.corp:443"},
      {"socks5://proxy.corp:9050", "socks5://proxy.corp:9050"},
      {"ftp://proxy.corp:21", std::nullopt},
      // Per scheme: https's own entry, else one for every scheme, else SOCKS; never http's.
      {"http=a:1;https=b:2", "http://b:2"},
      {"HTTPS=b:2;http=a:1", "http://b:2"},
      {"http=a:1", std::nullopt},
      {"http=a:1;ftp=c:3", std::nullopt},
      {"http=a:1;c:3", "http://c:3"},
      {"socks=s:1;c:3", "http://c:3"},
      {"http=a:1 socks=s", "socks4://s:1080"},
      {"socks=socks5://s:9050", "socks5://s:9050"},
      {"https=https://b:3128", "https://b:3128"},
      // The first usable candidate; one that cannot be used does not hide the next.
      {"a:1;b:2", "http://a:1"},
      {"https=b:99999;https=c:3128", "http://c:3128"},
      {"https=;proxy:8080", "http://proxy:8080"},
      {"proxy:http", std::nullopt},
      {"proxy:0", std::nullopt},
      {"\tproxy.corp:8080 \r\n", "http://proxy.corp:8080"},
      {"user:secret@proxy.corp:8080", "http://user:secret@proxy.corp:8080"},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080"},
      {"2001:db8::1", "http://[2001:db8::1]:80"},
      {"[2001:db8::1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto proxy = https_proxy_from_list(c.list);
    EXPECT_EQ(proxy, c.proxy ? std::optional<std::string>(*c.proxy) : std::nullopt)
        << "list \"" << c.list << "\"";
  }
}

TEST(BypassListMatches, FollowsTheSystemsWildcardsAndLocalNames) {
  struct Case {
    std::string_view list;
    std::string_view host;
    int port;
    bool bypassed;
  };
  const Case cases[] = {
      {"", "example.com", 443, false},
      {"<local>", "intranet", 443, true},
      {"<LOCAL>", "intranet", 443, true},
      {"<local>", "example.com", 443, false},
      {"<local>", "::1", 443, false},
      {"*.example.com", "www.example.com", 443, true},
      {"*.example.com", "a.b.example.com", 443, true},
      {"*.example.com", "example.com", 443, false},
      {"*.example.com", "wwwexample.com", 443, false},
      {"example.com", "example.com", 443, true},
      {"example.com", "www.example.com", 443, false},
      {"EXAMPLE.com", "example.COM", 443, true},
      {".example.com", "www.example.com", 443, true},
      {".example.com", "example.com", 443, false},
      {"10.*", "10.1.2.3", 443, true},
      {"10.*", "110.1.2.3", 443, false},
      {"192.168.1.*", "192.168.1.20", 443, true},
      {"*example*", "my-example-host", 443, true},
      {"ex*le.c*m", "example.com", 443, true},
      {"ex*le.c*m", "example.org", 443, false},
      {"*", "anything.at.all", 443, true},
      {"a.com;*.b.com  c.com", "c.com", 443, true},
      {"a.com;*.b.com  c.com", "x.b.com", 443, true},
      {"a.com;*.b.com  c.com", "b.com", 443, false},
      {"example.com:443", "example.com", 443, true},
      {"example.com:8443", "example.com", 443, false},
      {"https://*.example.com", "www.example.com", 443, true},
      {"http://*.example.com", "www.example.com", 443, false},
      {"[::1]", "::1", 443, true},
      {"127.0.0.1", "127.0.0.1", 443, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bypass_list_matches(c.list, c.host, c.port), c.bypassed)
        << "list \"" << c.list << "\", host " << c.host << ":" << c.port;
  }
}

TEST(ChooseSystemRoute, AutomaticAnswersFirstThenTheManualSettings) {
  const ProxySettings manual{.manual = {.proxy = "manual:8080", .bypass = "*.corp;<local>"}};
  const ProxySettings automatic_only{.auto_detect = true};
  const ProxyRoute direct{};
  struct Case {
    const char* description;
    ProxySettings settings;
    std::optional<ProxyLists> automatic;
    std::string_view host;
    std::optional<ProxyRoute> route;
  };
  const Case cases[] = {
      {"nothing set", ProxySettings{}, std::nullopt, "cdn.example", std::nullopt},
      {"manual proxy", manual, std::nullopt, "cdn.example", ProxyRoute{"http://manual:8080"}},
      {"manual bypass by wildcard", manual, std::nullopt, "files.corp", direct},
      {"manual bypass of a local name", manual, std::nullopt, "cdn", direct},
      {"manual list without https", ProxySettings{.manual = {.proxy = "http=a:80"}}, std::nullopt,
       "cdn.example", std::nullopt},
      {"script names a proxy", manual, ProxyLists{.proxy = "script:3128"}, "cdn.example",
       ProxyRoute{"http://script:3128"}},
      {"script says DIRECT", manual, ProxyLists{}, "cdn.example", direct},
      {"script's own bypass list", manual, ProxyLists{.proxy = "script:3128", .bypass = "cdn.*"},
       "cdn.example", direct},
      {"the manual bypass list is not the script's", manual, ProxyLists{.proxy = "script:3128"},
       "files.corp", ProxyRoute{"http://script:3128"}},
      {"detection found nothing, nothing manual", automatic_only, std::nullopt, "cdn.example",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_system_route(c.settings, c.automatic, c.host, 443), c.route) << c.description;
  }
}

// The system's answers, with a record of what was asked.
struct FakeSystem {
  std::optional<ProxySettings> settings = {};
  std::map<std::string, std::optional<ProxyLists>> automatic = {};
  int settings_reads = 0;
  std::vector<std::string> automatic_questions = {};

  SystemProxy proxy() {
    return SystemProxy(
        [this] {
          ++settings_reads;
          return settings;
        },
        [this](std::string_view url, const ProxySettings&) -> std::optional<ProxyLists> {
          automatic_questions.emplace_back(url);
          const auto found = automatic.find(std::string(url));
          return found == automatic.end() ? std::nullopt : found->second;
        });
  }
};

TEST(SystemProxy, AsksTheSystemOnceAndTheScriptOncePerServer) {
  FakeSystem system{.settings = ProxySettings{.auto_config_url = "http://wpad.corp/proxy.pac",
                                              .manual = {.proxy = "manual:8080"}},
                    .automatic = {{"https://cdn.example/", ProxyLists{.proxy = "script:3128"}}}};
  SystemProxy proxy = system.proxy();

  EXPECT_EQ(proxy.route_for("https://cdn.example/a/manifest.json?v=1"),
            ProxyRoute{"http://script:3128"});
  EXPECT_EQ(proxy.route_for("https://cdn.example/b/client.zip"), ProxyRoute{"http://script:3128"});
  // A server the script gives no answer for falls back to the manual settings, and a failed
  // answer is not asked for again: finding no script can take seconds every time.
  EXPECT_EQ(proxy.route_for("https://mirror.example:8443/c"), ProxyRoute{"http://manual:8080"});
  EXPECT_EQ(proxy.route_for("https://mirror.example:8443/d"), ProxyRoute{"http://manual:8080"});

  EXPECT_EQ(system.settings_reads, 1);
  // The script sees servers, never the paths the launcher fetches.
  EXPECT_EQ(system.automatic_questions,
            (std::vector<std::string>{"https://cdn.example/", "https://mirror.example:8443/"}));
}

TEST(SystemProxy, LeavesCurlAloneWhenTheSystemNamesNothing) {
  FakeSystem no_settings;
  SystemProxy without = no_settings.proxy();
  EXPECT_EQ(without.route_for("https://cdn.example/"), std::nullopt);

  FakeSystem manual_only{.settings = ProxySettings{.manual = {.proxy = "manual:8080"}}};
  SystemProxy manual = manual_only.proxy();
  EXPECT_EQ(manual.route_for("https://cdn.example/"), ProxyRoute{"http://manual:8080"});
  EXPECT_EQ(manual.route_for("not a url"), std::nullopt);
  EXPECT_TRUE(manual_only.automatic_questions.empty());

  FakeSystem bracketed{.settings = ProxySettings{.manual = {.proxy = "p:1", .bypass = "[::1]"}}};
  SystemProxy v6 = bracketed.proxy();
  EXPECT_EQ(v6.route_for("https://[::1]:4433/x"), ProxyRoute{});
}

}  // namespace
}  // namespace wickerloom
