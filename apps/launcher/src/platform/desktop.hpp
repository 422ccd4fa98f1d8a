#pragma once

// How the launcher fits into the user's desktop.

namespace wickerloom::platform {

// Asks the window manager for a dark title bar; true when it took the request. `native_window` is
// the platform's window handle (HWND on Windows); hosts without the notion do nothing.
bool request_dark_title_bar(void* native_window) noexcept;

// How this host's desktop lists programs for the user to start: Start-menu shell links on
// Windows, freedesktop desktop entries elsewhere.
enum class StartMenuKind { ShellLink, DesktopEntry };
StartMenuKind start_menu_kind() noexcept;

}  // namespace wickerloom::platform
