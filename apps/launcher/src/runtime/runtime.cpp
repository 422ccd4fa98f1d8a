#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace wickerloom {

namespace {

// The runtime whose worker the current thread is, if any. Only compared, never dereferenced.
thread_local const void* current_runtime = nullptr;

// How long the end of the program waits for a worker that is still running a task. A task may
// never end (a transfer stuck on a dead peer), and the program must end all the same.
constexpr std::chrono::seconds kExitPatience{5};

}  // namespace

class Runtime::Orphanage {
 public:
  static Orphanage& instance() {
    // Built on first use, so it is destroyed before anything built earlier; never leaked, because
    // its destructor is what joins the workers before the process goes.
    static Orphanage orphanage;
    return orphanage;
  }

  Orphanage(const Orphanage&) = delete;
  Orphanage& operator=(const Orphanage&) = delete;

  void adopt(std::thread worker, std::shared_ptr<Shared> shared) {
    const std::lock_guard lock(mutex_);
    // Those that have finished since the last adoption are joined now, so a program that keeps
    // making and dropping runtimes this way does not gather threads.
    std::erase_if(orphans_, [](Orphan& orphan) {
      if (!has_left(*orphan.shared, std::chrono::seconds::zero())) {
        return false;
      }
      orphan.thread.join();
      return true;
    });
    orphans_.push_back(Orphan{std::move(worker), std::move(shared)});
  }

 private:
  struct Orphan {
    std::thread thread;
    std::shared_ptr<Shared> shared;
  };

  Orphanage() = default;

  ~Orphanage() {
    const std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (Orphan& orphan : orphans_) {
      if (orphan.thread.get_id() != self && has_left(*orphan.shared, kExitPatience)) {
        orphan.thread.join();
      } else {
        orphan.thread.detach();
      }
    }
  }

  static bool has_left(Shared& shared, std::chrono::nanoseconds patience) {
    std::unique_lock lock(shared.mutex);
    return shared.left.wait_for(lock, patience, [&] { return shared.in_loop == 0; });
  }

  std::mutex mutex_;
  std::vector<Orphan> orphans_;
};

Runtime::Runtime() : shared_(std::make_shared<Shared>()) {}

Result<std::shared_ptr<Runtime>> Runtime::create(std::size_t threads) {
  if (threads == 0) {
    threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }

  std::shared_ptr<Runtime> runtime(new Runtime());
  try {
    runtime->workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      runtime->workers_.emplace_back(&Runtime::work, runtime->shared_);
    }
  } catch (const std::system_error& error) {
    // Dropping the runtime here joins the workers that did start.
    return fail("Failed to create runtime", Error(os_error_text(error.code())));
  } catch (const std::bad_alloc&) {
    return fail("Failed to create runtime", Error("Out of memory"));
  }
  return runtime;
}

Runtime::~Runtime() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();

  const auto self = std::this_thread::get_id();
  for (std::thread& worker : workers_) {
    if (worker.get_id() == self) {
      Orphanage::instance().adopt(std::move(worker), shared_);
    } else {
      worker.join();
    }
  }
}

void Runtime::spawn(Task task) {
  // An empty task has nothing to run, and calling one is undefined.
  if (!task) {
    return;
  }
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
  }
  shared_->wake.notify_one();
}

bool Runtime::on_worker_thread() const noexcept {
  return current_runtime == shared_.get();
}

void Runtime::work(std::shared_ptr<Shared> shared) noexcept {
  current_runtime = shared.get();
  std::unique_lock lock(shared->mutex);
  ++shared->in_loop;
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) {
      --shared->in_loop;
      shared->left.notify_all();
      return;
    }
    {
      Task task = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      task();
      // The task is destroyed here, before the lock is taken again: what it owns may be the last
      // handle to this runtime, whose destructor takes the same lock.
    }
    lock.lock();
  }
}

}  // namespace wickerloom
