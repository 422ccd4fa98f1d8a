// clang-format off
#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>
// clang-format on

#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "platform/taskbar.hpp"
#include "platform/windows_support.hpp"

namespace wickerloom::platform {
namespace {

using Microsoft::WRL::ComPtr;

// The taskbar's scale: a fraction is shown in thousandths, so a change too small to see is not
// sent to the shell at all.
constexpr ULONGLONG kSteps = 1000;

ULONGLONG steps_of(double fraction) {
  if (!(fraction > 0)) {
    return 0;
  }
  if (fraction >= 1) {
    return kSteps;
  }
  return static_cast<ULONGLONG>(std::lround(fraction * static_cast<double>(kSteps)));
}

class WindowsTaskbar final : public Taskbar {
 public:
  explicit WindowsTaskbar(HWND window) noexcept : window_(window) {
    if (window_ == nullptr) {
      return;
    }
    if (hresult_failed(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(list_.GetAddressOf()))) ||
        hresult_failed(list_->HrInit())) {
      list_.Reset();
    }
  }

  void show(const TaskbarProgress& progress) noexcept override {
    if (!list_) {
      return;
    }
    const Shown wanted{progress.kind, progress.kind == TaskbarProgress::Normal
                                          ? steps_of(progress.fraction)
                                          : (progress.kind == TaskbarProgress::Error ? kSteps : 0)};
    if (shown_ && *shown_ == wanted) {
      return;
    }
    // Until the shell has made the window's button, it refuses; nothing is remembered then, so
    // the next frame asks again.
    bool done = false;
    switch (wanted.kind) {
      case TaskbarProgress::None:
        done = !hresult_failed(list_->SetProgressState(window_, TBPF_NOPROGRESS));
        break;
      case TaskbarProgress::Normal:
        done = !hresult_failed(list_->SetProgressState(window_, TBPF_NORMAL)) &&
               !hresult_failed(list_->SetProgressValue(window_, wanted.steps, kSteps));
        break;
      case TaskbarProgress::Error:
        // A full red bar: the state alone keeps the last value, which may be any length.
        done = !hresult_failed(list_->SetProgressState(window_, TBPF_ERROR)) &&
               !hresult_failed(list_->SetProgressValue(window_, wanted.steps, kSteps));
        break;
    }
    if (done) {
      shown_ = wanted;
    } else {
      shown_.reset();
    }
  }

 private:
  struct Shown {
    TaskbarProgress::Kind kind;
    ULONGLONG steps;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  // Declared first: COM outlives the taskbar object released before it.
  ComScope com_;
  HWND window_;
  ComPtr<ITaskbarList3> list_;
  std::optional<Shown> shown_;
};

}  // namespace

std::unique_ptr<Taskbar> Taskbar::for_window(void* native_window) noexcept {
  return std::unique_ptr<Taskbar>(new (std::nothrow)
                                      WindowsTaskbar(static_cast<HWND>(native_window)));
}

}  // namespace wickerloom::platform
