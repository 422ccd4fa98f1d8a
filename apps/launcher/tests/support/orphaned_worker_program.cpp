// Releases its runtime from one of that runtime's own workers, leaving a task still queued
// there, and returns from main before the task has finished. The task writes "finished" into
// the working folder; it only gets to do that if the end of the program waits for the worker.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/runtime.hpp"

int main() {
  auto runtime = wickerloom::Runtime::create(1);
  if (!runtime) {
    return 1;
  }
  std::shared_ptr<wickerloom::Runtime> handle = std::move(*runtime);
  // The task lets go of its handle only after main has, so its release is the last one.
  std::promise<void> main_let_go;
  std::promise<void> released;
  std::future<void> released_future = released.get_future();
  handle->spawn(
      [handle, main_let_go = main_let_go.get_future(), released = std::move(released)]() mutable {
        main_let_go.wait();
        handle.reset();
        released.set_value();
      });
  handle->spawn([] {
    std::error_code ignored;
    for (int i = 0; i < 500 && !std::filesystem::exists("returning", ignored); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream("finished").put('1');
  });
  handle.reset();
  main_let_go.set_value();
  released_future.wait();
  std::ofstream("returning").put('1');
  return 0;
}
