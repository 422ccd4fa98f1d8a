#pragma once

// The system's list of installed programs, where users go to remove one: on Windows the per-user
// uninstall entries Settings' "Apps & features" shows. Other hosts have no such list; there the
// calls do nothing and succeed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace wickerloom::platform {

struct UninstallEntry {
  std::string display_name;
  std::string display_version;
  std::string publisher;
  std::filesystem::path display_icon;  // a program whose first icon is shown
  std::filesystem::path install_location;
  std::uint32_t estimated_size_kib = 0;
  std::string uninstall_command;        // what "Uninstall" runs
  std::string quiet_uninstall_command;  // what an administrator's tool runs unattended
};

// Whether this host keeps such a list at all.
bool has_installed_programs_list() noexcept;

// Creates or replaces the entry `key` under the current user's
// Software\Microsoft\Windows\CurrentVersion\Uninstall key, offering neither "Modify" nor
// "Repair". Errors carry the system's text.
Result<void> write_uninstall_entry(std::string_view key, const UninstallEntry& entry);

// Removes the entry `key`; one that is not there counts as removed.
Result<void> remove_uninstall_entry(std::string_view key);

}  // namespace wickerloom::platform
