#pragma once

// The system's proxy settings (see platform/proxy.hpp) turned into a route for each request:
// which proxy, or none. The lists are in WinHTTP's syntax, which curl does not speak: per-scheme
// lists, "<local>" and wildcard bypass entries are read here, and curl is handed only the result.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/https.hpp"
#include "platform/proxy.hpp"

namespace wickerloom {

// The proxy a WinHTTP proxy list names for https requests, as a URL curl takes
// ("http://host:8080"), or nothing when it names none. In a per-scheme list the "https=" entry
// counts, then an entry without a scheme, then a "socks=" entry; "http=" and other schemes are
// for other requests. Of several candidates the first usable one is taken: curl uses a single
// proxy, with no failover to the next.
std::optional<std::string> https_proxy_from_list(std::string_view list);

// Whether a WinHTTP bypass list sends an https request to host:port straight to the server.
// Entries are separated by ';' or white space; "*" matches any run of characters, letter case
// does not count, "<local>" matches names without a dot, and an entry may be limited to a
// scheme ("https://...") or a port ("...:8443").
bool bypass_list_matches(std::string_view list, std::string_view host, int port);

// The route the system's settings give an https request to host:port. `automatic` is the answer
// of automatic configuration when it was asked and gave one; otherwise the manual lists count.
// Nothing when neither names a proxy: curl then does what it always does.
std::optional<ProxyRoute> choose_system_route(const platform::ProxySettings& settings,
                                              const std::optional<platform::ProxyLists>& automatic,
                                              std::string_view host, int port);

// The current user's settings, read on first use, and the answers of automatic configuration,
// which may take seconds to find and fetch a script, kept per server. Safe to share between
// threads.
class SystemProxy {
 public:
  using ReadSettings = std::function<std::optional<platform::ProxySettings>()>;
  using AskAutomatic = std::function<std::optional<platform::ProxyLists>(
      std::string_view url, const platform::ProxySettings& settings)>;

  explicit SystemProxy(ReadSettings read_settings = platform::current_user_proxy_settings,
                       AskAutomatic ask_automatic = platform::automatic_proxy_lists);

  // The route for a request to `url`; nothing when the system names no proxy or the URL cannot
  // be read.
  std::optional<ProxyRoute> route_for(std::string_view url);

 private:
  std::mutex mutex_;
  ReadSettings read_settings_;
  AskAutomatic ask_automatic_;
  bool settings_read_ = false;
  std::optional<platform::ProxySettings> settings_;
  std::map<std::string, std::optional<platform::ProxyLists>, std::less<>> automatic_;
};

// HttpsSettings::system_proxy for the shipped launcher: every copy shares one SystemProxy.
ProxyRouter system_proxy_router();

}  // namespace wickerloom
