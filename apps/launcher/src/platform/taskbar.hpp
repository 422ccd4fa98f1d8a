#pragma once

// The program's button on the taskbar. Windows can fill it as a progress bar, so a user who has
// put the launcher behind other windows still sees how far the download is, and turn it red when
// something failed. Hosts without the notion show nothing.

#include <memory>

namespace wickerloom::platform {

struct TaskbarProgress {
  enum Kind { None, Normal, Error };
  Kind kind = None;
  double fraction = 0;  // how full, 0 to 1, for Normal

  friend bool operator==(const TaskbarProgress&, const TaskbarProgress&) = default;
};

class Taskbar {
 public:
  // The button of `native_window` (the HWND on Windows). Never fails: where the taskbar cannot be
  // reached (no window, no shell, an older system), what it is shown goes nowhere.
  static std::unique_ptr<Taskbar> for_window(void* native_window) noexcept;

  Taskbar() = default;
  Taskbar(const Taskbar&) = delete;
  Taskbar& operator=(const Taskbar&) = delete;
  virtual ~Taskbar() = default;

  // Shows `progress`; the same again costs nothing. A fraction outside 0 to 1 is taken as the
  // nearer end, one that is not a number as 0.
  virtual void show(const TaskbarProgress& progress) noexcept = 0;
};

}  // namespace wickerloom::platform
