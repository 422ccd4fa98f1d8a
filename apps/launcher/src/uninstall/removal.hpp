#pragma once

// Removing WickerLoom from the user's machine: the install folder with everything in it (the
// client, its libraries, the launcher's copy, settings and logs), the Start-menu entry and the
// entry in the system's list of installed programs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "uninstall/uninstall_entry.hpp"

namespace wickerloom {

struct RemovalPlan {
  std::filesystem::path install_dir;
  std::optional<std::filesystem::path> start_menu_entry;  // nothing when the system has no place
  // The program doing the removal: when it is the install folder's own copy, the folder goes
  // once it has ended.
  std::filesystem::path running_executable;
  // The entry in the system's list of installed programs.
  std::string uninstall_entry_key{kUninstallEntryKey};
};

struct RemovalOutcome {
  // The installed client, or a launcher started from the install folder other than the one doing
  // the removal, is running: nothing was removed.
  bool program_running = false;
  // What could not be removed, each with the reason; empty when everything went.
  std::vector<std::string> left;
  // The install folder goes once this process has ended.
  bool finished_after_exit = false;
  // Each wait for a file another program held open for a moment (see platform/files.hpp), for
  // the log.
  std::vector<std::string> waits;

  [[nodiscard]] bool removed() const { return !program_running && left.empty(); }
};

// What a removal by `plan` takes away, in the words of the screen that asks first.
std::vector<std::string> removal_parts(const RemovalPlan& plan);

// Removes what `plan` names, each part independently so that as much goes as can; the list entry
// goes last, and only when nothing else is left, so a removal that failed part way can be run
// again from the same place.
RemovalOutcome remove_installation(const RemovalPlan& plan);

}  // namespace wickerloom
