#include "uninstall/uninstall_entry.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "common/path_text.hpp"
#include "install/install_folder.hpp"
#include "platform/files.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;

std::uintmax_t bytes_in(const fs::path& folder) {
  const auto entries = platform::list_folder(folder);
  if (!entries) {
    return 0;
  }
  std::uintmax_t bytes = 0;
  for (const platform::FolderEntry& entry : *entries) {
    bytes += entry.is_folder ? bytes_in(folder / entry.name) : entry.size;
  }
  return bytes;
}

// What the folder's files take, in KiB rounded up; what cannot be read counts as nothing, as the
// figure is only shown. Links are not followed: what they lead to is not the installation's.
std::uint32_t size_in_kib(const fs::path& folder) {
  const std::uintmax_t kib = (bytes_in(folder) + 1023) / 1024;
  return static_cast<std::uint32_t>(
      std::min<std::uintmax_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

platform::UninstallEntry uninstall_entry_for(const fs::path& install_dir,
                                             std::string_view client_version,
                                             std::string_view publisher) {
  const fs::path launcher = install_folder::launcher_copy(install_dir);
  // The whole path quoted, as the system runs the string through its own command-line rules.
  std::string command = "\"";
  command += path_text_utf8(launcher);
  command += "\" --uninstall";
  return {.display_name = "WickerLoom",
          .display_version = std::string(client_version),
          .publisher = std::string(publisher),
          .display_icon = launcher,
          .install_location = install_dir,
          .estimated_size_kib = size_in_kib(install_dir),
          .uninstall_command = command,
          .quiet_uninstall_command = command + " --quiet"};
}

Result<void> register_installation(const fs::path& install_dir, std::string_view client_version,
                                   std::string_view publisher) {
  if (!platform::has_installed_programs_list()) {
    return {};
  }
  return platform::write_uninstall_entry(
      kUninstallEntryKey, uninstall_entry_for(install_dir, client_version, publisher));
}

}  // namespace wickerloom
