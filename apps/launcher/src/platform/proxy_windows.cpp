#include <memory>
#include <optional>
#include <string>
#include <string_view>

// clang-format off
// windows.h first: the other Windows headers rely on what it declares.
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "platform/proxy.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

// WinHTTP hands its texts over in GlobalAlloc'ed memory that the caller frees, success or not.
struct GlobalFreeDeleter {
  void operator()(wchar_t* memory) const noexcept { GlobalFree(memory); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreeDeleter>;

struct InternetHandleDeleter {
  void operator()(void* handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleDeleter>;

std::string text_of(const GlobalText& text) {
  return text ? utf8_from_wide(text.get()) : std::string();
}

// A script on a server that asks for the user's Windows credentials is fetched again with them;
// sending them up front to every server would hand them to servers that did not ask.
std::optional<ProxyLists> ask_automatic(HINTERNET session, const std::wstring& url,
                                        WINHTTP_AUTOPROXY_OPTIONS options) {
  for (const BOOL logon : {FALSE, TRUE}) {
    options.fAutoLogonIfChallenged = logon;
    WINHTTP_PROXY_INFO info{};
    const BOOL answered = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (answered) {
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        return ProxyLists{.proxy = text_of(proxy), .bypass = text_of(bypass)};
      }
      return ProxyLists{};
    }
    if (GetLastError() != ERROR_WINHTTP_LOGIN_FAILURE) {
      break;
    }
  }
  return std::nullopt;
}

// Bounds on fetching a configuration script, so a server that never answers costs a request
// seconds rather than WinHTTP's default minute and more.
constexpr int kResolveTimeoutMs = 5'000;
constexpr int kConnectTimeoutMs = 5'000;
constexpr int kSendTimeoutMs = 5'000;
constexpr int kReceiveTimeoutMs = 10'000;

}  // namespace

std::optional<ProxySettings> current_user_proxy_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const BOOL read = WinHttpGetIEProxyConfigForCurrentUser(&config);
  const GlobalText auto_config_url(config.lpszAutoConfigUrl);
  const GlobalText proxy(config.lpszProxy);
  const GlobalText bypass(config.lpszProxyBypass);
  if (!read) {
    return std::nullopt;
  }
  return ProxySettings{.auto_detect = config.fAutoDetect != FALSE,
                       .auto_config_url = text_of(auto_config_url),
                       .manual = {.proxy = text_of(proxy), .bypass = text_of(bypass)}};
}

std::optional<ProxyLists> automatic_proxy_lists(std::string_view url,
                                                const ProxySettings& settings) {
  if (!settings.auto_detect && settings.auto_config_url.empty()) {
    return std::nullopt;
  }
  const auto wide_url = wide_from_utf8(url);
  const auto script_url = wide_from_utf8(settings.auto_config_url);
  if (!wide_url || !script_url) {
    return std::nullopt;
  }
  const InternetHandle session(WinHttpOpen(L"WickerLoom launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    return std::nullopt;
  }
  WinHttpSetTimeouts(session.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                     kReceiveTimeoutMs);
  // One call per method, in the order the system's own settings dialog lists them: WinHTTP
  // versions differ on whether both may be asked for at once.
  if (settings.auto_detect) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    if (auto lists = ask_automatic(session.get(), *wide_url, options)) {
      return lists;
    }
  }
  if (!script_url->empty()) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url->c_str();
    return ask_automatic(session.get(), *wide_url, options);
  }
  return std::nullopt;
}

}  // namespace wickerloom::platform
