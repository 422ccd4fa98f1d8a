#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace wickerloom {

// A unit of work for the runtime: anything callable with no arguments, owned outright and only
// ever moved, so it may hold a channel sender, a buffer or a promise.
//
// This is std::move_only_function<void()> cut down to what the runtime uses. The standard one is
// missing from libc++ 16, the library of the Windows ARM64 toolchain, and one hand-written shape
// on every platform means the code the tests exercise is the code that ships.
class Task {
 public:
  Task() noexcept = default;
  Task(std::nullptr_t) noexcept {}

  // Takes `f` by moving (or copying) it into a heap block of its own, which every later move of
  // the task hands on without touching `f` again. A null function pointer makes an empty task.
  // Implicit, as the standard one is, so a lambda passes straight to Runtime::spawn.
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, Task> && std::invocable<std::decay_t<F>&>)
      Task(F&& f) {
    if constexpr (std::is_pointer_v<std::decay_t<F>>) {
      if (f == nullptr) {
        return;
      }
    }
    callable_ = std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f));
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() = default;

  [[nodiscard]] explicit operator bool() const noexcept { return callable_ != nullptr; }

  // Calls the held callable, the same object each time. Calling an empty task is undefined, as
  // with the standard one.
  void operator()() { callable_->call(); }

 private:
  struct Callable {
    Callable() = default;
    Callable(const Callable&) = delete;
    Callable& operator=(const Callable&) = delete;
    Callable(Callable&&) = delete;
    Callable& operator=(Callable&&) = delete;
    virtual ~Callable() = default;
    virtual void call() = 0;
  };

  template <class F>
  struct Holder final : Callable {
    template <class G>
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    void call() override { std::invoke(f); }
    F f;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace wickerloom
