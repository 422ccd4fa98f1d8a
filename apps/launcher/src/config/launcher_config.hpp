#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace wickerloom {

// The launcher's persisted per-user settings, kept in "launcher_config.json" inside the install
// folder. Reading never fails: a missing or damaged file gives the defaults, so the worst it can
// do is show the agreement again. Writing reports its failure.
struct LauncherConfig {
  bool eula_accepted = false;
  std::optional<std::uint64_t> eula_accepted_at;  // UNIX time in whole seconds
  bool shortcut_created = false;                  // the shortcut step has run, successfully or not

  // The settings of the current user, or the defaults.
  static LauncherConfig load();
  // Saves to the current user's settings file, creating its folder.
  [[nodiscard]] Result<void> save() const;

  static LauncherConfig load_from(const std::filesystem::path& file);
  // Replaces `file` whole, creating missing folders; a failed save leaves the old file intact.
  [[nodiscard]] Result<void> save_to(const std::filesystem::path& file) const;

  // The file's exact text: pretty-printed, keys in field order, no final line break.
  [[nodiscard]] std::string to_json() const;

  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

// Where the current user's settings live: the local application-data folder, "WickerLoom",
// "launcher_config.json".
Result<std::filesystem::path> launcher_config_file();

// Whole seconds since the UNIX epoch, 0 for times before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

}  // namespace wickerloom
