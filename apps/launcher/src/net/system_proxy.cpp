#include "net/system_proxy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include <curl/curl.h>

namespace wickerloom {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// WinHTTP separates entries with semicolons or white space, and people write both at once.
std::vector<std::string_view> split_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || is_space(list[i])) {
      if (i > start) {
        entries.push_back(list.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return entries;
}

// "name" of "name://rest" when name is a scheme; the rest goes back through `text`.
std::optional<std::string_view> take_scheme(std::string_view& text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return std::nullopt;
  }
  const std::string_view scheme = text.substr(0, separator);
  if (!std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      })) {
    return std::nullopt;
  }
  text.remove_prefix(separator + 3);
  return scheme;
}

std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "host", "host:port", "[v6]:port", or a bare IPv6 address (which has no room for a port).
struct HostAndPort {
  std::string_view host;  // without brackets
  std::optional<std::string_view> port;
};
std::optional<HostAndPort> split_host_and_port(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return std::nullopt;
    }
    return HostAndPort{text.substr(1, close - 1),
                       rest.empty() ? std::nullopt : std::optional(rest.substr(1))};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return HostAndPort{text, std::nullopt};
  }
  return HostAndPort{text.substr(0, colon), text.substr(colon + 1)};
}

struct ProxyScheme {
  std::string_view written;
  std::string_view curl;
  std::string_view default_port;
};
// WinHTTP and the settings dialog assume port 80 where none is written; curl would assume 1080.
constexpr std::array kProxySchemes{
    ProxyScheme{"http", "http", "80"},         ProxyScheme{"https", "https", "443"},
    ProxyScheme{"socks", "socks4", "1080"},    ProxyScheme{"socks4", "socks4", "1080"},
    ProxyScheme{"socks4a", "socks4a", "1080"}, ProxyScheme{"socks5", "socks5", "1080"},
    ProxyScheme{"socks5h", "socks5h", "1080"},
};

// One entry of a proxy list as a URL for curl: "[scheme://][user:password@]host[:port][/]".
// `implied` is the scheme of an entry that names none.
std::optional<std::string> proxy_url(std::string_view entry, std::string_view implied) {
  const std::string_view written = take_scheme(entry).value_or(implied);
  const auto scheme = std::ranges::find_if(kProxySchemes, [written](const ProxyScheme& known) {
    return iequals(known.written, written);
  });
  if (scheme == kProxySchemes.end()) {
    return std::nullopt;
  }
  entry = entry.substr(0, entry.find('/'));
  const std::size_t at = entry.rfind('@');
  const std::string_view userinfo = at == std::string_view::npos ? "" : entry.substr(0, at + 1);
  const auto address = split_host_and_port(entry.substr(userinfo.size()));
  if (!address || address->host.empty() || (address->port && !parse_port(*address->port))) {
    return std::nullopt;
  }
  const bool v6 = address->host.find(':') != std::string_view::npos;
  std::string url(scheme->curl);
  url += "://";
  url += userinfo;
  url += v6 ? "[" : "";
  url += address->host;
  url += v6 ? "]:" : ":";
  url += address->port.value_or(scheme->default_port);
  return url;
}

// "https" of "https=host:port"; nothing for an entry that applies to every scheme.
std::optional<std::string_view> take_entry_scheme(std::string_view& entry) {
  const std::size_t equals = entry.find('=');
  const std::size_t separator = entry.find("://");
  if (equals == std::string_view::npos || equals == 0 ||
      (separator != std::string_view::npos && separator < equals) ||
      !std::ranges::all_of(entry.substr(0, equals), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      })) {
    return std::nullopt;
  }
  const std::string_view scheme = entry.substr(0, equals);
  entry.remove_prefix(equals + 1);
  return scheme;
}

// '*' matches any run of characters, dots included; letter case does not count.
bool wildcard_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool bypass_entry_matches(std::string_view entry, std::string_view host, int port) {
  if (iequals(entry, "<local>")) {
    // Names without a dot are the local network's; an IPv6 address has none either.
    return host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos;
  }
  if (const auto scheme = take_scheme(entry); scheme && !iequals(*scheme, "https")) {
    return false;
  }
  entry = entry.substr(0, entry.find('/'));
  const auto address = split_host_and_port(entry);
  if (!address || address->host.empty()) {
    return false;
  }
  if (address->port && parse_port(*address->port) != port) {
    return false;
  }
  // ".example.com" as no_proxy lists write it: every name under example.com.
  if (address->host.starts_with('.')) {
    return wildcard_matches("*" + std::string(address->host), host);
  }
  return wildcard_matches(address->host, host);
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The parts of a request's URL that proxy settings look at.
struct Target {
  std::string host;  // IPv6 addresses without brackets
  int port = 0;
  std::string origin;  // "https://host[:port]/": what a configuration script is asked about
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, flags);
  const std::unique_ptr<char, CurlFreeDeleter> text(raw);
  if (code != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  return std::string(text.get());
}

std::optional<Target> read_target(std::string_view url) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto explicit_port = url_part(parsed.get(), CURLUPART_PORT);
  if (!scheme || !host || !port || !parse_port(*port)) {
    return std::nullopt;
  }
  Target target;
  // Only the server, not the path: the script's answer is then one per server, and it never
  // sees the paths the launcher fetches (as the system's own browsers do for https).
  target.origin = *scheme + "://" + *host + (explicit_port ? ":" + *explicit_port : "") + "/";
  target.host = *host;
  if (target.host.starts_with('[') && target.host.ends_with(']')) {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  target.port = *parse_port(*port);
  return target;
}

}  // namespace

std::optional<std::string> https_proxy_from_list(std::string_view list) {
  std::optional<std::string> for_https;
  std::optional<std::string> for_all;
  std::optional<std::string> socks;
  for (std::string_view entry : split_entries(list)) {
    const auto scheme = take_entry_scheme(entry);
    if (!scheme) {
      if (!for_all) {
        for_all = proxy_url(entry, "http");
      }
    } else if (iequals(*scheme, "https")) {
      if (!for_https) {
        for_https = proxy_url(entry, "http");
      }
    } else if (iequals(*scheme, "socks")) {
      if (!socks) {
        socks = proxy_url(entry, "socks");
      }
    }
  }
  return for_https ? for_https : for_all ? for_all : socks;
}

bool bypass_list_matches(std::string_view list, std::string_view host, int port) {
  return std::ranges::any_of(split_entries(list), [&](std::string_view entry) {
    return bypass_entry_matches(entry, host, port);
  });
}

std::optional<ProxyRoute> choose_system_route(const platform::ProxySettings& settings,
                                              const std::optional<platform::ProxyLists>& automatic,
                                              std::string_view host, int port) {
  const platform::ProxyLists lists = automatic ? *automatic : settings.manual;
  const auto proxy = https_proxy_from_list(lists.proxy);
  if (!proxy) {
    // A script that answered DIRECT, or a manual list without a proxy for https: straight to the
    // server, which is what curl does when told nothing.
    return automatic ? std::optional(ProxyRoute{}) : std::nullopt;
  }
  if (bypass_list_matches(lists.bypass, host, port)) {
    return ProxyRoute{};
  }
  return ProxyRoute{.proxy = *proxy};
}

SystemProxy::SystemProxy(ReadSettings read_settings, AskAutomatic ask_automatic)
    : read_settings_(std::move(read_settings)), ask_automatic_(std::move(ask_automatic)) {}

std::optional<ProxyRoute> SystemProxy::route_for(std::string_view url) {
  const auto target = read_target(url);
  if (!target) {
    return std::nullopt;
  }
  const std::scoped_lock lock(mutex_);
  if (!settings_read_) {
    settings_ = read_settings_();
    settings_read_ = true;
  }
  if (!settings_) {
    return std::nullopt;
  }
  std::optional<platform::ProxyLists> automatic;
  if (settings_->auto_detect || !settings_->auto_config_url.empty()) {
    auto known = automatic_.find(target->origin);
    if (known == automatic_.end()) {
      known = automatic_.emplace(target->origin, ask_automatic_(target->origin, *settings_)).first;
    }
    automatic = known->second;
  }
  return choose_system_route(*settings_, automatic, target->host, target->port);
}

ProxyRouter system_proxy_router() {
  return [proxy = std::make_shared<SystemProxy>()](std::string_view url) {
    return proxy->route_for(url);
  };
}

}  // namespace wickerloom
