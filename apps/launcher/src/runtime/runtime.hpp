#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "runtime/task.hpp"

namespace wickerloom {

// The launcher's pool of background workers: the update check runs here while the UI thread
// waits for it, and every download run is one detached task here.
//
// Shutdown: destroying the runtime lets the workers finish every task already handed to
// `spawn`, the running ones and the queued ones, and then joins them. A queued task usually owns
// something another thread is waiting on (a channel sender, a promise); dropping it unrun would
// turn "this will happen" into a silent "this never happened", so the destructor waits instead.
// The last handle may be released by a task on one of this runtime's own workers; that worker
// cannot join itself, so it keeps draining the queue on its own and is joined later, once it has
// left its loop: when another such worker is handed over, and at the latest as the program ends,
// so that no worker is still on its way out while the process is being torn down.
class Runtime {
 public:
  // Starts `threads` workers, or one per core when 0 (at least one). Fails with
  // "Failed to create runtime" when the system refuses a thread; the cause names why.
  static Result<std::shared_ptr<Runtime>> create(std::size_t threads = 0);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  Runtime(Runtime&&) = delete;
  Runtime& operator=(Runtime&&) = delete;

  // Queues `task` for some worker and returns at once. Nothing awaits the task; it reports
  // through whatever it owns. A task must not throw: an exception escaping it ends the program,
  // as it would from any thread.
  void spawn(Task task);

  // Runs `f` on a worker, waits for it and returns its result (moved, never copied). An
  // exception thrown by `f` reaches the caller, just as if `f` had been called directly.
  //
  // Called on one of this runtime's own workers, `f` runs inline instead: that worker would
  // otherwise sleep waiting for a free worker, and once every worker waits like that (with one
  // worker, the first time) nothing is left to run `f`. Inline gives the same result without
  // the wait.
  template <class F>
  auto block_on(F&& f) -> std::invoke_result_t<F>;

  // How many workers the runtime started.
  [[nodiscard]] std::size_t thread_count() const noexcept { return workers_.size(); }

  // Whether the calling thread is one of this runtime's workers.
  [[nodiscard]] bool on_worker_thread() const noexcept;

 private:
  // What the workers use. It is shared with them rather than living in the Runtime itself so a
  // worker detached by a destructor running on it still has a queue to drain afterwards.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    bool stopping = false;
    // Workers that have not yet left their loop; `left` is signalled as each one does.
    std::size_t in_loop = 0;
    std::condition_variable left;
  };
  // Holds the workers that were still running when their runtime was destroyed on one of them.
  class Orphanage;

  Runtime();
  static void work(std::shared_ptr<Shared> shared) noexcept;

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
};

template <class F>
auto Runtime::block_on(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_worker_thread()) {
    return std::invoke(std::forward<F>(f));
  }

  // The promise travels inside the task, so the worker, not this frame, is the last to touch it;
  // `f` can stay a reference because this frame outlives the call.
  std::promise<R> promise;
  std::future<R> result = promise.get_future();
  spawn([&f, promise = std::move(promise)]() mutable noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(f));
        promise.set_value();
      } else {
        promise.set_value(std::invoke(std::forward<F>(f)));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace wickerloom
