#pragma once

// The launcher's entry in the user's list of programs: a Start-menu shell link on Windows, a
// freedesktop desktop entry on other desktops. Both start the target in its parent folder and
// show the target's icon.

#include <filesystem>

#include "common/error.hpp"

namespace wickerloom {

// Creates or replaces the entry "WickerLoom" for `target`: on Windows
// %AppData%\Microsoft\Windows\Start Menu\Programs\WickerLoom.lnk, elsewhere
// $XDG_DATA_HOME/applications/WickerLoom.desktop. Missing folders are created. An old entry is
// removed first and stays removed when a later step fails (such as a missing target), so a failure
// never leaves an entry pointing somewhere stale.
Result<void> create_shortcut(const std::filesystem::path& target);

// Where that entry lives on this host.
Result<std::filesystem::path> start_menu_entry();

// Writes a desktop entry (freedesktop Desktop Entry format) named WickerLoom that starts
// `target`, which must exist, in its parent folder (when the target has one) with the target as
// its icon. Written in one step, creating or replacing `entry_file`.
Result<void> write_desktop_entry(const std::filesystem::path& entry_file,
                                 const std::filesystem::path& target);

}  // namespace wickerloom
