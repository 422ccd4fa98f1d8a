// Tests of the worker pool with real threads. Waits are bounded only so a broken pool fails
// instead of hanging; no test depends on how fast anything runs.

#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

#include "common/error.hpp"
#include "platform/process.hpp"
#include "support/countdown.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

using test::Countdown;
using test::kPatience;

std::shared_ptr<Runtime> make_runtime(std::size_t threads) {
  auto runtime = Runtime::create(threads);
  if (!runtime) {
    ADD_FAILURE() << runtime.error().chain();
    return nullptr;
  }
  return std::move(*runtime);
}

template <class T>
bool ready(std::future<T>& future) {
  return future.wait_for(kPatience) == std::future_status::ready;
}

// A runtime whose worker is stuck for good cannot be joined; leaving it behind lets the failing
// test end instead of hanging in the destructor.
void abandon(std::shared_ptr<Runtime> runtime) {
  static_cast<void>(new std::shared_ptr<Runtime>(std::move(runtime)));
}

struct PoolSize {
  std::size_t requested;
  std::size_t expected;
};

void PrintTo(const PoolSize& size, std::ostream* out) {
  *out << "requested " << size.requested << ", expected " << size.expected;
}

class RuntimePoolSizeTest : public ::testing::TestWithParam<PoolSize> {};

// Every worker must be able to hold a task at the same moment: each task waits at a meeting
// point until all have arrived, so a pool with fewer real workers than it claims never gets
// everyone there.
TEST_P(RuntimePoolSizeTest, RunsOneTaskPerWorkerAtTheSameTime) {
  const auto [requested, expected] = GetParam();
  auto runtime = make_runtime(requested);
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(runtime->thread_count(), expected);

  Countdown meeting(expected);
  Countdown finished(expected);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::size_t met = 0;
  for (std::size_t i = 0; i < expected; ++i) {
    runtime->spawn([&] {
      const bool all_there = meeting.arrive_and_wait();
      {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        met += all_there ? 1 : 0;
      }
      finished.count_down();
    });
  }
  ASSERT_TRUE(finished.wait());

  const std::lock_guard lock(mutex);
  EXPECT_EQ(met, expected);
  EXPECT_EQ(threads.size(), expected);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RuntimePoolSizeTest,
    ::testing::Values(PoolSize{0, std::max<std::size_t>(1, std::thread::hardware_concurrency())},
                      PoolSize{1, 1}, PoolSize{2, 2}, PoolSize{5, 5}));

TEST(RuntimeTest, SpawnedTasksRunOnWorkersAndOwnTheirState) {
  auto runtime = make_runtime(2);
  auto other = make_runtime(1);
  ASSERT_NE(runtime, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(runtime->on_worker_thread());

  struct Seen {
    std::thread::id thread;
    bool on_own_worker;
    bool on_other_worker;
    int payload;
  };
  std::promise<Seen> seen;
  auto result = seen.get_future();
  runtime->spawn([&, payload = std::make_unique<int>(42)] {
    seen.set_value({std::this_thread::get_id(), runtime->on_worker_thread(),
                    other->on_worker_thread(), *payload});
  });
  ASSERT_TRUE(ready(result));
  const Seen task = result.get();
  EXPECT_NE(task.thread, std::this_thread::get_id());
  EXPECT_TRUE(task.on_own_worker);
  EXPECT_FALSE(task.on_other_worker);
  EXPECT_EQ(task.payload, 42);
}

// Lost or doubled tasks show up only when many spawns race with the workers taking them.
TEST(RuntimeTest, EveryTaskSpawnedFromManyThreadsRunsOnce) {
  constexpr std::size_t kSpawners = 4;
  constexpr std::size_t kTasksEach = 250;
  auto runtime = make_runtime(3);
  ASSERT_NE(runtime, nullptr);

  std::vector<std::atomic<int>> runs(kSpawners * kTasksEach);
  Countdown finished(runs.size());
  std::vector<std::thread> spawners;
  for (std::size_t s = 0; s < kSpawners; ++s) {
    spawners.emplace_back([&, s] {
      for (std::size_t t = 0; t < kTasksEach; ++t) {
        runtime->spawn([&, index = s * kTasksEach + t] {
          runs[index].fetch_add(1);
          finished.count_down();
        });
      }
    });
  }
  for (std::thread& spawner : spawners) {
    spawner.join();
  }
  ASSERT_TRUE(finished.wait());
  runtime.reset();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

// A task's callable is made once and lives exactly as long as the last task holding it: moves
// hand it on without copying or destroying it, and each call reaches the same object.
TEST(TaskTest, OwnsOneCallableThroughMoves) {
  struct Lives {
    int made = 0;
    int destroyed = 0;
  };
  struct Counted {
    explicit Counted(Lives& counts) : lives(&counts) { ++counts.made; }
    Counted(Counted&& other) noexcept : lives(std::exchange(other.lives, nullptr)) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
      if (lives != nullptr) {
        ++lives->destroyed;
      }
    }
    Lives* lives;
  };
  Lives first;
  Lives second;
  int calls = 0;
  Task task([counted = Counted(first), &calls, own_calls = 0]() mutable { calls = ++own_calls; });
  task();
  Task moved(std::move(task));
  EXPECT_FALSE(task);
  moved();
  EXPECT_EQ(calls, 2);

  Task other([counted = Counted(second)] {});
  other = std::move(moved);
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_EQ(first.destroyed, 0);
  other();
  EXPECT_EQ(calls, 3);
  other = nullptr;
  EXPECT_EQ(first.made, 1);
  EXPECT_EQ(first.destroyed, 1);
}

TEST(TaskTest, EmptyTasksAreNotQueued) {
  auto runtime = make_runtime(1);
  ASSERT_NE(runtime, nullptr);
  void (*no_function)() = nullptr;
  std::vector<Task> empty;
  empty.emplace_back();
  empty.emplace_back(nullptr);
  empty.emplace_back(no_function);
  for (Task& task : empty) {
    EXPECT_FALSE(task);
    runtime->spawn(std::move(task));
  }
  // Had an empty task been queued, calling it would have brought the only worker down first.
  EXPECT_EQ(runtime->block_on([] { return 5; }), 5);
}

TEST(RuntimeTest, BlockOnRunsOnAWorkerAndReturnsTheResult) {
  auto runtime = make_runtime(2);
  ASSERT_NE(runtime, nullptr);

  EXPECT_EQ(runtime->block_on([] { return 7; }), 7);

  std::thread::id worker;
  runtime->block_on([&] { worker = std::this_thread::get_id(); });
  EXPECT_NE(worker, std::thread::id());
  EXPECT_NE(worker, std::this_thread::get_id());

  const Result<int> refused = runtime->block_on([]() -> Result<int> { return fail("refused"); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "refused");
}

// The update check hands its answer back this way: a move-only result whose buffers must arrive
// as they were made on the worker, not as copies.
TEST(RuntimeTest, BlockOnMovesMoveOnlyResults) {
  auto runtime = make_runtime(2);
  ASSERT_NE(runtime, nullptr);

  struct Made {
    const std::uint8_t* body = nullptr;
    const int* first = nullptr;
  };
  Made made;
  using Bodies = Result<std::pair<std::vector<std::uint8_t>, std::vector<std::unique_ptr<int>>>>;
  Bodies result = runtime->block_on([&]() -> Bodies {
    std::vector<std::uint8_t> body(1 << 16, 0xAB);
    std::vector<std::unique_ptr<int>> numbers;
    numbers.push_back(std::make_unique<int>(1));
    numbers.push_back(std::make_unique<int>(2));
    made = {body.data(), numbers.front().get()};
    return std::pair(std::move(body), std::move(numbers));
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first.data(), made.body);
  EXPECT_EQ(result->first.size(), std::size_t{1} << 16);
  ASSERT_EQ(result->second.size(), 2U);
  EXPECT_EQ(result->second.front().get(), made.first);
  EXPECT_EQ(*result->second.back(), 2);
}

// With one worker, a task that waits for another task can only finish if block_on does not
// queue behind it.
TEST(RuntimeTest, BlockOnInsideAWorkerRunsInline) {
  auto runtime = make_runtime(1);
  auto other = make_runtime(1);
  ASSERT_NE(runtime, nullptr);
  ASSERT_NE(other, nullptr);

  struct Seen {
    std::thread::id task;
    std::thread::id nested;
    std::thread::id on_other;
  };
  std::promise<Seen> seen;
  auto result = seen.get_future();
  runtime->spawn([&] {
    const auto nested = runtime->block_on([] { return std::this_thread::get_id(); });
    const auto on_other = other->block_on([] { return std::this_thread::get_id(); });
    seen.set_value({std::this_thread::get_id(), nested, on_other});
  });
  if (!ready(result)) {
    abandon(std::move(runtime));
    FAIL() << "the task waiting on its own runtime never finished";
  }
  const Seen ids = result.get();
  EXPECT_EQ(ids.nested, ids.task);
  // Another runtime's workers are free, so a wait on them is a real hand-over.
  EXPECT_NE(ids.on_other, ids.task);
}

TEST(RuntimeTest, BlockOnHandsAnExceptionToTheCallerAndKeepsTheWorker) {
  auto runtime = make_runtime(1);
  ASSERT_NE(runtime, nullptr);

  EXPECT_THROW(runtime->block_on([]() -> int { throw std::runtime_error("broken"); }),
               std::runtime_error);
  // The only worker must still be there to run this.
  EXPECT_EQ(runtime->block_on([] { return 3; }), 3);
}

#if defined(__GLIBC__)
// Makes every thread started while it lives ask for a stack no machine can map, then puts the
// process default back.
class ImpossibleThreadStacks {
 public:
  ImpossibleThreadStacks() {
    if (::pthread_getattr_default_np(&saved_) != 0) {
      return;
    }
    saved_valid_ = true;
    pthread_attr_t impossible;
    if (::pthread_attr_init(&impossible) != 0) {
      return;
    }
    ok_ = ::pthread_attr_setstacksize(&impossible, std::size_t{1} << 62) == 0 &&
          ::pthread_setattr_default_np(&impossible) == 0;
    ::pthread_attr_destroy(&impossible);
  }
  ~ImpossibleThreadStacks() {
    if (saved_valid_) {
      ::pthread_setattr_default_np(&saved_);
      ::pthread_attr_destroy(&saved_);
    }
  }
  ImpossibleThreadStacks(const ImpossibleThreadStacks&) = delete;
  ImpossibleThreadStacks& operator=(const ImpossibleThreadStacks&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pthread_attr_t saved_{};
  bool saved_valid_ = false;
  bool ok_ = false;
};

TEST(RuntimeTest, CreateFailsWhenNoThreadCanStart) {
  Result<std::shared_ptr<Runtime>> runtime = fail("not created");
  {
    const ImpossibleThreadStacks stacks;
    if (!stacks.ok()) {
      GTEST_SKIP() << "cannot change the default thread stack size";
    }
    runtime = Runtime::create(2);
  }
  ASSERT_FALSE(runtime.has_value());
  EXPECT_EQ(runtime.error().message(), "Failed to create runtime");
  ASSERT_NE(runtime.error().cause(), nullptr);
  EXPECT_NE(runtime.error().cause()->message(), "");
}
#endif

// Destroying the runtime while tasks are still queued runs them before the workers are joined.
// The first task holds the only worker until the destructor has begun (the last handle is gone
// once the weak pointer expires), so the others are certainly still queued at that moment.
TEST(RuntimeDestructionTest, RunsTasksStillQueued) {
  auto runtime = make_runtime(1);
  ASSERT_NE(runtime, nullptr);
  const std::weak_ptr<Runtime> watch = runtime;

  std::atomic<bool> saw_destruction{false};
  runtime->spawn([&] {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    saw_destruction = watch.expired();
  });
  constexpr int kQueued = 5;
  std::atomic<int> ran{0};
  for (int i = 0; i < kQueued; ++i) {
    runtime->spawn([&] { ran.fetch_add(1); });
  }

  runtime.reset();
  EXPECT_TRUE(saw_destruction.load());
  EXPECT_EQ(ran.load(), kQueued);
}

// A task may hold the last handle to its own runtime; the destructor then runs on that worker,
// which must not try to join itself. The worker is joined as the test program ends.
TEST(RuntimeDestructionTest, LastHandleReleasedByItsOwnTask) {
  auto runtime = make_runtime(2);
  ASSERT_NE(runtime, nullptr);

  // The worker is still running when this frame ends, so what it touches is shared.
  auto let_go = std::make_shared<Countdown>(1);
  auto destroyed = std::make_shared<Countdown>(1);
  auto on_worker = std::make_shared<std::atomic<bool>>(false);
  struct CountDownOnRelease {
    void operator()(Countdown* countdown) const { countdown->count_down(); }
  };
  // Members are destroyed in reverse order: the runtime handle first, then the signal that its
  // destructor has returned.
  struct HoldsTheLastHandle {
    std::shared_ptr<Countdown> destroyed_keepalive;
    std::unique_ptr<Countdown, CountDownOnRelease> signal;
    std::shared_ptr<Runtime> handle;
    std::shared_ptr<Countdown> let_go;
    std::shared_ptr<std::atomic<bool>> on_worker;
    void operator()() {
      *on_worker = handle->on_worker_thread();
      EXPECT_TRUE(let_go->wait());
    }
  };
  runtime->spawn(HoldsTheLastHandle{destroyed,
                                    std::unique_ptr<Countdown, CountDownOnRelease>(destroyed.get()),
                                    runtime, let_go, on_worker});
  runtime.reset();
  let_go->count_down();

  EXPECT_TRUE(destroyed->wait());
  EXPECT_TRUE(on_worker->load());
}

// The end of the program waits for a worker left running by a runtime released on it, so the
// work still queued there is done rather than cut off with the process.
TEST(RuntimeDestructionTest, TheProgramEndWaitsForAWorkerItsRuntimeWasReleasedOn) {
  const test::TempDir dir;
  ASSERT_TRUE(platform::start_process(WICKERLOOM_ORPHANED_WORKER_PROGRAM, dir.path()).has_value());
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "returning"); }));
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(dir / "finished"); }));
}

}  // namespace
}  // namespace wickerloom
