#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "common/error.hpp"

namespace wickerloom {

namespace {

// The runtime whose worker the current thread is, if any. Only compared, never dereferenced.
thread_local const void* current_runtime = nullptr;

}  // namespace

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
      worker.detach();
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
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) {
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
