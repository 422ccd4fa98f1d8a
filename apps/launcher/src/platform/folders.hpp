#pragma once

// Where the launcher's things live on this host: its data, its own executable.

#include <filesystem>

#include "common/error.hpp"

namespace wickerloom::platform {

// The per-user folder for application data that stays on this machine: FOLDERID_LocalAppData on
// Windows, $XDG_DATA_HOME (default ~/.local/share) elsewhere.
Result<std::filesystem::path> local_app_data_dir();

// The per-user folder for application data that roams with the user: FOLDERID_RoamingAppData on
// Windows, $XDG_CONFIG_HOME (default ~/.config) elsewhere.
Result<std::filesystem::path> roaming_app_data_dir();

// The full path of the running executable.
Result<std::filesystem::path> current_executable_path();

}  // namespace wickerloom::platform
