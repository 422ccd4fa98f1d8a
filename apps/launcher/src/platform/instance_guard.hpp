#pragma once

// One launcher at a time for an install folder: two launchers at once would both show the
// agreement, both write the same files and both start a client.

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace wickerloom::platform {

// Held by the launcher that works on an install folder, for as long as the object lives. The
// system lets it go when the process ends however it ends, so a crashed launcher never leaves a
// folder locked. It is never passed on to a started program: the client it starts does not keep
// the next launcher out. On Windows a named mutex in the user's session, named after the folder
// (two users and two install folders never meet); elsewhere an advisory lock on ".launcher.lock"
// in the folder, which is made if missing.
class InstanceGuard {
 public:
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  virtual ~InstanceGuard() = default;

  // The guard of `install_dir`, or nothing when another launcher holds it. Fails only when the
  // system cannot make the guard at all (a folder that cannot be made, no rights).
  static Result<std::unique_ptr<InstanceGuard>> take(const std::filesystem::path& install_dir);

 protected:
  InstanceGuard() = default;
};

// Brings a window titled `title` (UTF-8) of another process to the front, restoring it if it is
// minimised; true when there was one. The caller is the program the user just started, which the
// system lets hand the foreground on. Hosts without the notion do nothing and return false.
bool bring_other_window_forward(std::string_view title) noexcept;

}  // namespace wickerloom::platform
