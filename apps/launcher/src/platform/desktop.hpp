#pragma once

// How the launcher fits into the user's desktop.

#include <string_view>

namespace wickerloom::platform {

// Asks the window manager for a dark title bar; true when it took the request. `native_window` is
// the platform's window handle (HWND on Windows); hosts without the notion do nothing.
bool request_dark_title_bar(void* native_window) noexcept;

// Tells the user of a failure that leaves no window to show it in: on Windows, where a program
// without a console has no one reading its standard error stream, a message box titled `title`
// holding `text` (both UTF-8), until the user closes it. Elsewhere the standard error stream and
// the log say it already, and nothing is shown.
void show_failure_message(std::string_view title, std::string_view text) noexcept;

// How this host's desktop lists programs for the user to start: Start-menu shell links on
// Windows, freedesktop desktop entries elsewhere.
enum class StartMenuKind { ShellLink, DesktopEntry };
StartMenuKind start_menu_kind() noexcept;

}  // namespace wickerloom::platform
