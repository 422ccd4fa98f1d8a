// Tests of the message channel, on one thread for its rules and on many for its races. Waits are
// bounded only so a broken channel fails instead of hanging; nothing is timed.

#include "runtime/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/countdown.hpp"

namespace wickerloom {
namespace {

using test::kPatience;

// Counts the objects alive, so a value the channel loses or keeps too long shows up.
class Tracked {
 public:
  explicit Tracked(std::atomic<int>& live) : live_(&live) { ++*live_; }
  Tracked(Tracked&& other) noexcept : live_(other.live_) { ++*live_; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() { --*live_; }

 private:
  std::atomic<int>* live_;
};

// Takes everything until the channel closes, or gives up when that takes far too long.
template <class T, class OnValue>
bool drain_until_closed(Receiver<T>& receiver, OnValue on_value) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!receiver.closed()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (auto value = receiver.try_recv()) {
      on_value(std::move(*value));
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

TEST(ChannelTest, DeliversInSendOrderAcrossSenderCopies) {
  auto [sender, receiver] = make_channel<int>();
  const Sender<int> copy = sender;
  sender.send(1);
  copy.send(2);
  sender.send(3);

  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv(), 3);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_FALSE(receiver.closed());
}

// The UI thread polls once per frame; a poll that waited for the download run would freeze the
// window. Run on another thread so a waiting try_recv fails the test instead of hanging it.
TEST(ChannelTest, TryRecvReturnsAtOnceOnAnEmptyOpenChannel) {
  auto [sender, receiver] = make_channel<int>();
  auto polled = std::async(std::launch::async, [&receiver] { return receiver.try_recv(); });
  const bool returned = polled.wait_for(kPatience) == std::future_status::ready;
  if (!returned) {
    sender.send(0);  // lets a waiting try_recv go so the test can end
  }
  ASSERT_TRUE(returned);
  EXPECT_EQ(polled.get(), std::nullopt);
  EXPECT_FALSE(receiver.closed());
}

TEST(ChannelTest, MovesValuesThroughWithoutCopying) {
  auto [body_sender, body_receiver] = make_channel<std::vector<std::uint8_t>>();
  auto [box_sender, box_receiver] = make_channel<std::unique_ptr<int>>();

  std::vector<std::uint8_t> body(1 << 20, 0x5A);
  const std::uint8_t* body_bytes = body.data();
  auto box = std::make_unique<int>(17);
  const int* boxed = box.get();
  std::thread sending([&, bodies = std::move(body_sender), boxes = std::move(box_sender)] {
    bodies.send(std::move(body));
    boxes.send(std::move(box));
  });
  sending.join();

  // A receiver may be moved, for instance into the manager that owns it, queue and all.
  Receiver<std::vector<std::uint8_t>> moved_receiver = std::move(body_receiver);
  auto received_body = moved_receiver.try_recv();
  ASSERT_TRUE(received_body.has_value());
  EXPECT_EQ(received_body->data(), body_bytes);
  EXPECT_EQ(received_body->size(), std::size_t{1} << 20);

  auto received_box = box_receiver.try_recv();
  ASSERT_TRUE(received_box.has_value());
  EXPECT_EQ(received_box->get(), boxed);
  EXPECT_EQ(**received_box, 17);
}

TEST(ChannelClosingTest, ClosesOnlyOnceEverySenderIsGoneAndTheQueueIsDrained) {
  auto [first, receiver] = make_channel<int>();
  std::optional<Sender<int>> original(std::move(first));
  std::optional<Sender<int>> copy(*original);
  std::optional<Sender<int>> moved(std::move(*copy));

  original.reset();
  EXPECT_FALSE(receiver.closed()) << "the moved copy is still a sender";
  copy.reset();
  EXPECT_FALSE(receiver.closed()) << "a moved-from sender must not count twice";

  moved->send(9);
  moved.reset();
  EXPECT_FALSE(receiver.closed()) << "a queued value is still to be read";
  EXPECT_EQ(receiver.try_recv(), 9);
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

TEST(ChannelClosingTest, AssigningOverASenderReleasesItsOldChannel) {
  auto [a_sender, a_receiver] = make_channel<int>();
  auto [b_sender, b_receiver] = make_channel<int>();
  Sender<int> retargeted = a_sender;
  a_sender = b_sender;  // a now has only `retargeted`, b has two
  EXPECT_FALSE(a_receiver.closed());

  retargeted = std::move(b_sender);
  EXPECT_TRUE(a_receiver.closed());
  EXPECT_FALSE(b_receiver.closed());

  retargeted.send(4);
  a_sender.send(5);
  EXPECT_EQ(b_receiver.try_recv(), 4);
  EXPECT_EQ(b_receiver.try_recv(), 5);
}

// The download run hands each item its own sender; the run is over when the last of them ends
// with its task.
TEST(ChannelClosingTest, SendersMovedIntoTasksCloseTheChannelWhenTheLastTaskEnds) {
  constexpr int kTasks = 6;
  constexpr int kValuesEach = 100;
  auto runtime = Runtime::create(3);
  ASSERT_TRUE(runtime.has_value()) << runtime.error().chain();

  auto [sender, receiver] = make_channel<int>();
  for (int t = 0; t < kTasks; ++t) {
    (*runtime)->spawn([own = sender] {
      for (int v = 0; v < kValuesEach; ++v) {
        own.send(v);
      }
    });
  }
  { const Sender<int> last_local = std::move(sender); }

  int received = 0;
  ASSERT_TRUE(drain_until_closed(receiver, [&](int) { ++received; }));
  EXPECT_EQ(received, kTasks * kValuesEach);
}

TEST(ChannelClosingTest, SendsAfterTheReceiverIsGoneAreDroppedAndFreed) {
  std::atomic<int> live{0};
  auto [sender, receiver] = make_channel<Tracked>();
  sender.send(Tracked(live));
  sender.send(Tracked(live));
  EXPECT_EQ(live.load(), 2);

  { const Receiver<Tracked> gone = std::move(receiver); }
  EXPECT_EQ(live.load(), 0) << "unread values are freed with the receiver";

  sender.send(Tracked(live));
  EXPECT_EQ(live.load(), 0) << "a value nobody can read is not kept";
  EXPECT_TRUE(receiver.closed()) << "a moved-from receiver has nothing more to give";
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

struct Numbered {
  std::size_t producer;
  std::size_t sequence;
};

// Many threads send while the receiver drains: every value must arrive exactly once, and each
// producer's values in the order it sent them.
TEST(ChannelConcurrencyTest, ManyProducersEveryValueOnceInProducerOrder) {
  constexpr std::size_t kProducers = 8;
  constexpr std::size_t kValuesEach = 2000;
  auto [sender, receiver] = make_channel<Numbered>();

  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, own = sender] {
      for (std::size_t s = 0; s < kValuesEach; ++s) {
        own.send({p, s});
      }
    });
  }
  { const Sender<Numbered> last_local = std::move(sender); }

  std::vector<std::size_t> next(kProducers, 0);
  std::size_t out_of_order = 0;
  const bool closed = drain_until_closed(receiver, [&](Numbered value) {
    if (value.producer >= kProducers || value.sequence != next[value.producer]) {
      ++out_of_order;
      return;
    }
    ++next[value.producer];
  });
  for (std::thread& producer : producers) {
    producer.join();
  }

  ASSERT_TRUE(closed);
  EXPECT_EQ(out_of_order, 0U);
  for (std::size_t p = 0; p < kProducers; ++p) {
    EXPECT_EQ(next[p], kValuesEach) << "producer " << p;
  }
}

// Sends that are ordered across threads (here by a shared lock, in the download run by
// AllFinished coming after every item has finished) arrive in that order.
TEST(ChannelConcurrencyTest, SendsOrderedAcrossThreadsArriveInThatOrder) {
  constexpr std::size_t kProducers = 4;
  constexpr std::size_t kTickets = 4000;
  auto [sender, receiver] = make_channel<std::size_t>();

  std::mutex order;
  std::size_t next_ticket = 0;
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, own = sender] {
      for (;;) {
        const std::lock_guard lock(order);
        if (next_ticket == kTickets) {
          return;
        }
        own.send(next_ticket++);
      }
    });
  }
  { const Sender<std::size_t> last_local = std::move(sender); }

  std::vector<std::size_t> arrived;
  const bool closed =
      drain_until_closed(receiver, [&](std::size_t ticket) { arrived.push_back(ticket); });
  for (std::thread& producer : producers) {
    producer.join();
  }

  ASSERT_TRUE(closed);
  ASSERT_EQ(arrived.size(), kTickets);
  for (std::size_t i = 0; i < kTickets; ++i) {
    ASSERT_EQ(arrived[i], i);
  }
}

// The launcher drops a manager mid-run; the old run's threads keep sending into the void.
TEST(ChannelConcurrencyTest, ReceiverDroppedWhileProducersSend) {
  constexpr std::size_t kProducers = 4;
  constexpr std::size_t kValuesEach = 1000;
  std::atomic<int> live{0};
  auto [sender, receiver] = make_channel<Tracked>();

  test::Countdown started(kProducers);
  std::vector<std::thread> producers;
  for (std::size_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, own = sender] {
      started.count_down();
      for (std::size_t s = 0; s < kValuesEach; ++s) {
        own.send(Tracked(live));
      }
    });
  }
  ASSERT_TRUE(started.wait());
  for (int taken = 0; taken < 10; ++taken) {
    (void)receiver.try_recv();
  }
  { const Receiver<Tracked> gone = std::move(receiver); }
  for (std::thread& producer : producers) {
    producer.join();
  }

  EXPECT_EQ(live.load(), 0);
}

}  // namespace
}  // namespace wickerloom
