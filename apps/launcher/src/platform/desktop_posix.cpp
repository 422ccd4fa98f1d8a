#include "platform/desktop.hpp"

namespace wickerloom::platform {

bool request_dark_title_bar(void* /*native_window*/) noexcept {
  // Title bars here belong to the window manager and follow the desktop theme.
  return false;
}

void show_failure_message(std::string_view /*title*/, std::string_view /*text*/) noexcept {}

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::DesktopEntry;
}

}  // namespace wickerloom::platform
