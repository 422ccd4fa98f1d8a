// clang-format off
// windows.h first: dwmapi.h relies on what it declares.
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include "platform/desktop.hpp"

namespace wickerloom::platform {

bool request_dark_title_bar(void* native_window) noexcept {
  if (native_window == nullptr) {
    return false;
  }
  // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 20H1 on; older SDKs do not name it, and
  // older systems refuse it, in which case the title bar simply stays light.
  constexpr DWORD kUseImmersiveDarkMode = 20;
  const BOOL enabled = TRUE;
  return SUCCEEDED(DwmSetWindowAttribute(static_cast<HWND>(native_window), kUseImmersiveDarkMode,
                                         &enabled, sizeof(enabled)));
}

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::ShellLink;
}

}  // namespace wickerloom::platform
