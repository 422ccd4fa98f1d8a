#include "platform/desktop.hpp"

namespace wickerloom::platform {

bool request_dark_title_bar(void* /*native_window*/) noexcept {
  // Title bars here belong to the window manager and follow the desktop theme.
  return false;
}

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::DesktopEntry;
}

}  // namespace wickerloom::platform
