#include <memory>
#include <new>

#include "platform/taskbar.hpp"

namespace wickerloom::platform {
namespace {

// Desktops here have no common way to show progress on a window's entry.
class NoTaskbar final : public Taskbar {
 public:
  void show(const TaskbarProgress&) noexcept override {}
};

}  // namespace

std::unique_ptr<Taskbar> Taskbar::for_window(void*) noexcept {
  return std::unique_ptr<Taskbar>(new (std::nothrow) NoTaskbar());
}

}  // namespace wickerloom::platform
