#pragma once

#include <functional>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "screens/ui.hpp"
#include "uninstall/removal.hpp"

namespace wickerloom {

// The window of "--uninstall": asks, removes, and ends the process (status 0 once WickerLoom is
// gone or the user cancelled before anything was removed; 1 when the user gives up on a
// removal that failed part way). A running client, or another launcher started from the install
// folder, blocks the removal until the user closes it.
class UninstallApp {
 public:
  // `exit` ends the process; a test's version returns.
  UninstallApp(RemovalPlan plan, std::function<void(int status)> exit, Log log = {});

  void update(Ui& ui);

  // Carries out the removal as the screen's "Remove" does, without a screen: for "--quiet".
  // The status the process ends with, and what went wrong on standard error's line.
  struct QuietResult {
    int status = 0;
    std::string message;  // empty on success
  };
  static QuietResult remove_quietly(const RemovalPlan& plan, const Log& log = {});

  static constexpr std::string_view kProgramRunning = "Close WickerLoom and try again";
  static constexpr std::string_view kPartlyRemoved = "Some of WickerLoom could not be removed:";

 private:
  void remove();
  void end(int status);

  RemovalPlan plan_;
  std::vector<std::string> parts_;
  std::function<void(int)> exit_;
  Log log_;
  // The screen after a removal that did not go through: why, and what is left.
  std::string blocked_;
  std::vector<std::string> left_;
  bool ended_ = false;
};

}  // namespace wickerloom
