#pragma once

// The launcher's entry in the system's list of installed programs (Windows' "Apps & features"),
// through which a user removes WickerLoom.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "platform/installed_programs.hpp"

namespace wickerloom {

inline constexpr std::string_view kUninstallEntryKey = "WickerLoom";

// The entry for the install folder `install_dir` holding client `client_version`: it shows the
// installed launcher's icon and the folder's size, and runs the installed launcher with
// "--uninstall" (and "--quiet" for unattended removal).
platform::UninstallEntry uninstall_entry_for(const std::filesystem::path& install_dir,
                                             std::string_view client_version,
                                             std::string_view publisher);

// Writes that entry where the system keeps such a list; elsewhere does nothing.
Result<void> register_installation(const std::filesystem::path& install_dir,
                                   std::string_view client_version, std::string_view publisher);

}  // namespace wickerloom
