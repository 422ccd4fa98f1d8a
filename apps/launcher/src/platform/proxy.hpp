#pragma once

// The proxy the user's system is set up to use, in the system's own terms. Windows keeps such
// settings per user (the ones its own programs follow); elsewhere programs are told through the
// environment, which libcurl reads by itself, so there is nothing to ask the system.

#include <optional>
#include <string>
#include <string_view>

namespace wickerloom::platform {

// A proxy list and a bypass list in WinHTTP's syntax: "host:8080", "http=a:1;https=b:2",
// "<local>;*.example.com". Empty lists name nothing.
struct ProxyLists {
  std::string proxy = {};
  std::string bypass = {};
};

struct ProxySettings {
  // Find a configuration script on the network (WPAD, through DHCP and DNS).
  bool auto_detect = false;
  // Where a configuration script is; empty when none is set.
  std::string auto_config_url = {};
  // What the user entered by hand; used when automatic configuration is off or gives no answer.
  ProxyLists manual = {};
};

// The current user's settings; nothing where the system keeps none or could not read them.
std::optional<ProxySettings> current_user_proxy_settings();

// What automatic configuration says for `url`: detection first when the settings ask for it,
// then the script at their address. An empty proxy list means a direct connection. Nothing when
// neither was asked for or neither gave an answer (no script found, not downloadable, or it
// failed): the caller falls back to the manual settings.
std::optional<ProxyLists> automatic_proxy_lists(std::string_view url,
                                                const ProxySettings& settings);

}  // namespace wickerloom::platform
