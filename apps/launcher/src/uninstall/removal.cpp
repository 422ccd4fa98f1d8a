/*
 * Takes an installation apart in a fixed order: a check for running programs, the Start-menu
 * entry, the install folder's contents, the folder itself, then the entry in the
 * installed-programs list. Failures do not stop the run but collect in one RemovalOutcome, whose
 * list of failures the later steps read to decide whether they may go ahead.
 */
#include "uninstall/removal.hpp"

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "install/install_folder.hpp"
#include "platform/files.hpp"
#include "platform/installed_programs.hpp"
#include "platform/process.hpp"
#include "uninstall/uninstall_entry.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;

void remove_entry(const fs::path& path, RemovalOutcome& outcome) {
  const platform::FileWaitReport on_wait = [&](const std::string& text) {
    outcome.waits.push_back(text);
  };
  if (auto removed = platform::remove_all(path, on_wait); !removed) {
    outcome.left.push_back(path_text_utf8(path) + ": " + removed.error().message());
  }
}

}  // namespace

std::vector<std::string> removal_parts(const RemovalPlan& plan) {
  std::vector<std::string> parts{
      "the program and everything it downloaded, its settings and logs, in " +
      path_text_utf8(plan.install_dir)};
  if (plan.start_menu_entry) {
    parts.emplace_back("its entry in the Start menu");
  }
  if (platform::has_installed_programs_list()) {
    parts.emplace_back("its entry in Apps & features");
  }
  return parts;
}

RemovalOutcome remove_installation(const RemovalPlan& plan) {
  RemovalOutcome outcome;
  // A launcher at work there would go on writing into a folder that is gone, and on Windows its
  // file cannot be removed while it runs.
  if (platform::program_is_running(install_folder::client(plan.install_dir)) ||
      platform::program_is_running(install_folder::launcher_copy(plan.install_dir))) {
    outcome.program_running = true;
    return outcome;
  }
  if (plan.start_menu_entry) {
    remove_entry(*plan.start_menu_entry, outcome);
  }

  // Through the system's own calls: the C runtime's, which std::filesystem uses on Windows, are
  // not all sure to take a path past MAX_PATH.
  const bool folder_exists = platform::file_metadata(plan.install_dir).has_value();
  bool removes_itself = false;
  // A Start-menu entry that could not be removed is already in the list and must not hold the
  // folder back: with that one failure the count is 1, and the folder still goes if it is 1 after
  // the loop.
  const std::size_t failures_before = outcome.left.size();
  if (folder_exists) {
    if (auto entries = platform::list_folder(plan.install_dir); !entries) {
      outcome.left.push_back(path_text_utf8(plan.install_dir) + ": " + entries.error().message());
    } else {
      for (const platform::FolderEntry& entry : *entries) {
        const fs::path path = plan.install_dir / entry.name;
        if (platform::same_file(path, plan.running_executable)) {
          // Not counted as a failure, so the folder step below still runs and leaves this file to
          // the deferred removal.
          removes_itself = true;
          continue;
        }
        remove_entry(path, outcome);
      }
    }
  }
  if (folder_exists && outcome.left.size() == failures_before) {
    if (removes_itself) {
      if (auto deferred = platform::remove_folder_after_exit(plan.install_dir); !deferred) {
        outcome.left.push_back(path_text_utf8(plan.install_dir) + ": " + deferred.error().chain());
      } else {
        // Asked again after the call: a folder that is already gone leaves nothing to finish
        // later.
        outcome.finished_after_exit = platform::file_metadata(plan.install_dir).has_value();
      }
    } else {
      remove_entry(plan.install_dir, outcome);
    }
  }

  // A folder waiting for this process to end is no failure, so the list entry goes while that
  // folder may still exist.
  if (outcome.left.empty()) {
    if (auto removed = platform::remove_uninstall_entry(plan.uninstall_entry_key); !removed) {
      outcome.left.push_back("the entry in Apps & features: " + removed.error().chain());
    }
  }
  return outcome;
}

}  // namespace wickerloom
