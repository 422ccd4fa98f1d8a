// clang-format off
// windows.h first: dwmapi.h relies on what it declares.
#include <windows.h>
#include <dwmapi.h>
// clang-format on

#include "common/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/windows_support.hpp"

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

void show_failure_message(std::string_view title, std::string_view text) noexcept {
  try {
    // Text that is not UTF-8 still says most of what happened with its faults replaced.
    const auto wide = [](std::string_view utf8) {
      return wide_from_utf8(to_utf8_lossy(utf8)).value_or(std::wstring());
    };
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  } catch (...) {
    // Out of memory for the text: the standard error stream and the log have said it.
  }
}

StartMenuKind start_menu_kind() noexcept {
  return StartMenuKind::ShellLink;
}

}  // namespace wickerloom::platform
