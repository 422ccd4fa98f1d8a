// The taskbar button's progress through the shell's own ITaskbarList3, on a real top-level window.
// What the button then looks like is the shell's business; what is tested is that every state can
// be shown in any order, repeated, on a window the shell has not made a button for yet, and on no
// window at all, without a failure reaching the launcher.

#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/taskbar.hpp"
#include "support/windows_system.hpp"

namespace wickerloom::platform {
namespace {

using test::TopLevelWindow;

TEST(TaskbarWindowsTest, EveryStateCanBeShownOnAWindowOrOnNone) {
  const std::vector<TaskbarProgress> sequence{
      {TaskbarProgress::Normal, 0},
      {TaskbarProgress::Normal, 0.25},
      {TaskbarProgress::Normal, 0.25},
      {TaskbarProgress::Normal, 1.5},
      {TaskbarProgress::Normal, -1},
      {TaskbarProgress::Normal, std::numeric_limits<double>::quiet_NaN()},
      {TaskbarProgress::Error, 0},
      {TaskbarProgress::None, 0},
      {TaskbarProgress::Error, 0},
      {TaskbarProgress::Normal, 0.5},
      {TaskbarProgress::None, 0},
  };
  const TopLevelWindow window;
  for (void* handle : {static_cast<void*>(window.handle()), static_cast<void*>(nullptr)}) {
    SCOPED_TRACE(handle == nullptr ? "no window" : "a window");
    const std::unique_ptr<Taskbar> taskbar = Taskbar::for_window(handle);
    ASSERT_NE(taskbar, nullptr);
    for (const TaskbarProgress& progress : sequence) {
      taskbar->show(progress);
    }
    if (handle != nullptr) {
      ShowWindow(window.handle(), SW_SHOWNOACTIVATE);
      for (const TaskbarProgress& progress : sequence) {
        taskbar->show(progress);
      }
    }
  }
}

}  // namespace
}  // namespace wickerloom::platform
