/*
 * Removes an installation, either from a window or without one. Each update call draws one of two
 * screens: the confirmation while blocked_ is empty, then the one that explains a failed attempt.
 * Remove and Retry both lead to remove(), which ends the process on success or fills blocked_ and
 * left_ for the next frame. remove_quietly shares the removal and logging steps but returns a
 * status and message.
 */
#include "app/uninstall_app.hpp"

#include <utility>

#include "common/path_text.hpp"
#include "screens/uninstall.hpp"

namespace wickerloom {
namespace {

void log_outcome(const Log& log, const RemovalPlan& plan, const RemovalOutcome& outcome) {
  for (const std::string& wait : outcome.waits) {
    log.info("uninstall: " + wait);
  }
  if (outcome.program_running) {
    log.info("uninstall: the client or the installed launcher is running; nothing removed");
    return;
  }
  for (const std::string& left : outcome.left) {
    log.info("uninstall: not removed: " + left);
  }
  if (outcome.removed()) {
    log.info("uninstall: removed " + path_text_utf8(plan.install_dir) +
             (outcome.finished_after_exit ? " (its last file once the launcher has ended)" : ""));
  }
}

}  // namespace

// parts_ is built from the member plan_, which is declared first and so already filled; the
// parameter has been moved from by then.
UninstallApp::UninstallApp(RemovalPlan plan, std::function<void(int status)> exit, Log log)
    : plan_(std::move(plan)),
      parts_(removal_parts(plan_)),
      exit_(std::move(exit)),
      log_(std::move(log)) {}

void UninstallApp::update(Ui& ui) {
  if (ended_) {
    return;
  }
  if (blocked_.empty()) {
    switch (render_uninstall(ui, parts_)) {
      case UninstallChoice::Remove:
        remove();
        break;
      case UninstallChoice::Cancel:
        log_.info("uninstall: cancelled");
        end(0);
        break;
      default:
        break;
    }
    return;
  }
  switch (render_uninstall_blocked(ui, blocked_, left_)) {
    case UninstallChoice::Retry:
      remove();
      break;
    case UninstallChoice::Cancel:
      // Nothing was removed when the client blocked it; otherwise part of WickerLoom is gone.
      end(left_.empty() ? 0 : 1);
      break;
    default:
      break;
  }
}

void UninstallApp::remove() {
  const RemovalOutcome outcome = remove_installation(plan_);
  log_outcome(log_, plan_, outcome);
  if (outcome.removed()) {
    end(0);
    return;
  }
  // A non-empty blocked_ is what switches update to the second screen. Both fields are replaced on
  // each attempt, so a retry shows only its own result.
  blocked_ = outcome.program_running ? std::string(kProgramRunning) : std::string(kPartlyRemoved);
  left_ = outcome.left;
}

void UninstallApp::end(int status) {
  // Set before exit_, which may return: later frames then neither draw nor start another removal.
  ended_ = true;
  exit_(status);
}

UninstallApp::QuietResult UninstallApp::remove_quietly(const RemovalPlan& plan, const Log& log) {
  const RemovalOutcome outcome = remove_installation(plan);
  log_outcome(log, plan, outcome);
  if (outcome.program_running) {
    return {1, std::string(kProgramRunning)};
  }
  if (!outcome.left.empty()) {
    // Two leftovers give three lines: the heading, then each entry indented by two spaces.
    std::string message(kPartlyRemoved);
    for (const std::string& left : outcome.left) {
      message += "\n  " + left;
    }
    return {1, message};
  }
  return {};
}

}  // namespace wickerloom
