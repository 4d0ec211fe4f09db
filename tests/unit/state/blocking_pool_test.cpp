// SPDX-License-Identifier: MIT
#include "state/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "unit/support/captured_log.h"

namespace ombrelin {
namespace {

using namespace std::chrono_literals;

// Takes a pool of worker threads through its life: starting a worker, reusing it, letting it end
// when idle, queueing at the limit and draining at the end. Tasks report back through promises,
// counters and vectors captured by reference. Where timing matters, a gate holds the first task in
// place while the test submits more or looks at the pool. The timed waits return as soon as their
// condition holds, so this patience is spent in full only when a check is about to fail.
constexpr auto kPatience = 5s;

// A gate that tasks wait at until the test opens it. Each test declares its pool after what its
// tasks use, so the pool's end (which waits for its workers) comes first.
class Gate {
 public:
  // A wait that begins after the gate was opened returns at once, so it does not matter whether
  // the task or the test gets there first.
  void wait() { opened_.wait(); }
  // Once per gate: a second set_value on the same promise throws std::future_error.
  void open() { promise_.set_value(); }

 private:
  std::promise<void> promise_;
  // Must stay below promise_, as members are initialised in declaration order and this one takes
  // its future from it.
  std::shared_future<void> opened_ = promise_.get_future().share();
};

// Waits until `condition` holds; false when it never does within the patience.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(BlockingPool, ALongTaskNeverKeepsTheNextOneWaiting) {
  Gate gate;
  std::promise<void> second_ran;
  BlockingPool pool({});
  ASSERT_TRUE(pool.submit([&] { gate.wait(); }));
  ASSERT_TRUE(pool.submit([&] { second_ran.set_value(); }));
  EXPECT_EQ(second_ran.get_future().wait_for(kPatience), std::future_status::ready)
      << "the second task ran while the first was still blocked";
  // The blocked worker still counts, so the second task must have brought a second worker.
  EXPECT_EQ(pool.workers(), 2U);
  gate.open();
}

// The reuse is checked with a keep-alive no machine outlasts, and the end apart from it with a
// short one: a worker with a short keep-alive may already have ended when the next task comes.
TEST(BlockingPool, AnIdleWorkerIsReused) {
  std::promise<std::thread::id> first;
  std::promise<std::thread::id> second;
  BlockingPool pool({.max_workers = 8, .keep_alive = 1h, .start_thread = {}});
  ASSERT_TRUE(pool.submit([&] { first.set_value(std::this_thread::get_id()); }));
  const std::thread::id first_thread = first.get_future().get();
  // The promise is set from inside the task, so its worker may still be finishing when get()
  // returns. Without this wait the next submit could find no idle worker and start another one.
  ASSERT_TRUE(eventually([&] { return pool.idle_workers() == 1; }));

  ASSERT_TRUE(pool.submit([&] { second.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(second.get_future().get(), first_thread);
  EXPECT_EQ(pool.workers(), 1U);
}

TEST(BlockingPool, AnIdleWorkerEndsAfterItsKeepAliveAndANewOneTakesTheNextTask) {
  std::promise<void> before;
  std::promise<void> after;
  BlockingPool pool({.max_workers = 8, .keep_alive = 100ms, .start_thread = {}});
  ASSERT_TRUE(pool.submit([&] { before.set_value(); }));
  before.get_future().get();
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; })) << "the idle worker ended";
  ASSERT_TRUE(pool.submit([&] { after.set_value(); }));
  EXPECT_EQ(after.get_future().wait_for(kPatience), std::future_status::ready)
      << "a new worker is started once the old one is gone";
}

TEST(BlockingPool, WhatATaskHoldsGoesOnceItHasRunEvenOnANewWorker) {
  // With a keep-alive of an hour the worker cannot time out within the patience, so the captured
  // value has to be released after the run and not by the thread ending.
  BlockingPool pool({.max_workers = 8, .keep_alive = 1h, .start_thread = {}});
  for (int task = 0; task < 2; ++task) {
    auto held = std::make_shared<int>(task);
    const std::weak_ptr<int> watched = held;
    // The capture takes over the only shared_ptr, so the weak pointer expires exactly when the
    // last copy of the task is gone.
    ASSERT_TRUE(pool.submit([held = std::move(held)] { (void)*held; }));
    EXPECT_TRUE(eventually([&] { return watched.expired(); }))
        << "task " << task << " is still held by an idle worker";
  }
}

TEST(BlockingPool, AtItsLimitTasksWaitTheirTurnInOrder) {
  Gate gate;
  // Needs no lock: the limit of one worker keeps the tasks from overlapping, and waiting on `done`
  // makes their writes visible to the test.
  std::vector<int> order;
  std::promise<void> done;
  BlockingPool pool({.max_workers = 1, .keep_alive = 10s, .start_thread = {}});
  ASSERT_TRUE(pool.submit([&] {
    gate.wait();
    order.push_back(1);
  }));
  ASSERT_TRUE(pool.submit([&] { order.push_back(2); }));
  ASSERT_TRUE(pool.submit([&] {
    order.push_back(3);
    done.set_value();
  }));
  EXPECT_EQ(pool.workers(), 1U);
  gate.open();
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(BlockingPool, AWorkerThatCannotStartFailsThatTaskOnly) {
  std::atomic<int> starts{0};
  bool refused_ran = false;
  std::promise<void> next;
  BlockingPool pool({.max_workers = 8,
                     .keep_alive = 10s,
                     .start_thread = [&](std::function<void()> body) -> Status {
                       // Refuses only the first start: the counter is 0 then and 1 at the next
                       // submit, which gets a real thread.
                       if (starts++ == 0) return fail("Resource temporarily unavailable");
                       std::thread(std::move(body)).detach();
                       return {};
                     }});
  const Status refused = pool.submit([&] { refused_ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to start a worker thread: Resource temporarily unavailable");
  // A start that failed must not stay counted, or it would take up one of the eight places for
  // good.
  EXPECT_EQ(pool.workers(), 0U);

  ASSERT_TRUE(pool.submit([&] { next.set_value(); }));
  EXPECT_EQ(next.get_future().wait_for(kPatience), std::future_status::ready);
  // The refused task must also have left the queue, or the worker started for the next task would
  // have run it.
  EXPECT_FALSE(refused_ran);
}

TEST(BlockingPool, WhatEscapesATaskIsLoggedAndTheWorkerGoesOn) {
  testing::CapturedLog log;
  std::promise<void> next;
  BlockingPool pool({.max_workers = 1, .keep_alive = 10s, .start_thread = {}});
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.submit([&] { next.set_value(); }));
  ASSERT_EQ(next.get_future().wait_for(kPatience), std::future_status::ready);
  // With a limit of one worker the second task runs after the failing one, so the log line is
  // expected to be there by now.
  EXPECT_EQ(log.lines(LogStream::err), (std::vector<std::string>{"[pool] task failed: boom"}));
}

TEST(BlockingPool, EndingThePoolRunsWhatIsQueuedFirst) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    BlockingPool pool({.max_workers = 1, .keep_alive = 10s, .start_thread = {}});
    ASSERT_TRUE(pool.submit([&] {
      gate.wait();
      ++ran;
    }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    gate.open();
  }
  // Leaving the inner scope destroys the pool, which waits for its worker. The second task may
  // still be queued at that moment and must be counted all the same.
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace ombrelin
