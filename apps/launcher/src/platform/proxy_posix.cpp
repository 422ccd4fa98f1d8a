#include "platform/proxy.hpp"

namespace wickerloom::platform {

std::optional<ProxySettings> current_user_proxy_settings() {
  return std::nullopt;
}

std::optional<ProxyLists> automatic_proxy_lists(std::string_view /*url*/,
                                                const ProxySettings& /*settings*/) {
  return std::nullopt;
}

}  // namespace wickerloom::platform
