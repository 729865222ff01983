/*
 * Drives the two pools with real threads and hands results back through promises, futures and a
 * latch, so a task that never starts shows as a stuck or timed-out wait and not as a wrong value.
 * Each test builds its own runtime with very few threads, since a small pool makes it certain
 * which thread must run which task. Dropped tasks are counted through a shared counter that
 * outlives the runtime.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <latch>

namespace folivox::runtime {
namespace {

// Sets a flag when destroyed, to see dropped tasks.
struct DropFlag {
  std::shared_ptr<std::atomic<int>> dropped;
  explicit DropFlag(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
  // Moving empties the source pointer, so a flag carried from lambda to task to queue counts once,
  // when its last holder dies.
  DropFlag(DropFlag&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~DropFlag() {
    if (dropped) ++*dropped;
  }
};

TEST(Runtime, RunsTasksOnTheirPools) {
  Runtime rt({.workers = 2, .max_blocking_threads = 4});
  std::promise<std::pair<bool, bool>> worker, blocking;
  ASSERT_TRUE(rt.spawn([&] { worker.set_value({rt.on_worker_thread(), rt.on_blocking_thread()}); }));
  ASSERT_TRUE(rt.spawn_blocking([&] { blocking.set_value({rt.on_worker_thread(), rt.on_blocking_thread()}); }));
  EXPECT_EQ(worker.get_future().get(), std::make_pair(true, false));
  EXPECT_EQ(blocking.get_future().get(), std::make_pair(false, true));
  EXPECT_FALSE(rt.on_worker_thread());
}

TEST(Runtime, BlockingPoolGrowsForTasksThatWaitOnEachOther) {
  Runtime rt({.workers = 1, .max_blocking_threads = 8});
  // Each task blocks its thread until the sixth arrives, so the pool must reach six threads,
  // within its limit of eight.
  std::latch all(6);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking([&] {
      all.arrive_and_wait();  // needs six threads at once
      // The increment returns the new value, so one task alone sees 6; setting the promise twice
      // would throw.
      if (++finished == 6) done.set_value();
    });
  }
  done.get_future().get();
}

// A warm pool: one thread parked idle. Back-to-back tasks where the first
// waits for the second must each get a thread.
TEST(Runtime, WarmPoolStartsASecondTaskWhileTheFirstWaits) {
  // Repeated because the result depends on whether the parked thread wakes between the two spawns.
  for (int round = 0; round < 20; ++round) {
    Runtime rt({.workers = 1, .max_blocking_threads = 8});
    std::promise<void> warm;
    rt.spawn_blocking([&] { warm.set_value(); });
    warm.get_future().get();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let it park
    std::promise<void> second_started, first_done;
    rt.spawn_blocking([&, started = second_started.get_future().share()] {
      started.wait();
      first_done.set_value();
    });
    // If the parked thread has not taken the first task yet, two tasks are queued against one idle
    // thread, and 2 > 1 starts another.
    rt.spawn_blocking([&] { second_started.set_value(); });
    if (first_done.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      second_started.set_value();  // unblock the first task so the pool can shut down
      FAIL() << "the second task did not start while the first waited (round " << round << ")";
    }
  }
}

TEST(Runtime, ThrowingTaskDoesNotStopThePool) {
  // With one thread per pool, the later tasks can only run on the thread that survived the throw.
  Runtime rt({.workers = 1, .max_blocking_threads = 1});
  rt.spawn([] { throw std::runtime_error("worker boom"); });
  rt.spawn_blocking([] { throw std::runtime_error("blocking boom"); });
  std::promise<void> a, b;
  rt.spawn([&] { a.set_value(); });
  rt.spawn_blocking([&] { b.set_value(); });
  a.get_future().get();
  b.get_future().get();
}

TEST(Runtime, ShutdownDropsQueuedTasksAndRefusesNewOnes) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> ran{0};
  {
    Runtime rt({.workers = 1, .max_blocking_threads = 1});
    std::promise<void> started;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    rt.spawn_blocking([&, release_future] {
      started.set_value();
      release_future.wait();
    });
    // The only blocking thread must be occupied before the next spawn, so that the counted task
    // stays queued.
    started.get_future().wait();
    rt.spawn_blocking([&, flag = DropFlag(dropped)] { ++ran; });
    // shutdown() joins the busy thread, so the release has to come from elsewhere; the delay lets
    // stopping begin first.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
    rt.shutdown();
    releaser.join();
    EXPECT_EQ(*dropped, 1);
    EXPECT_FALSE(rt.spawn([flag = DropFlag(dropped)] {}));
    EXPECT_FALSE(rt.spawn_blocking([flag = DropFlag(dropped)] {}));
    // One task dropped from the queue plus two refused ones, each destroyed without running.
    EXPECT_EQ(*dropped, 3);
  }
  EXPECT_EQ(ran, 0);
}

TEST(Runtime, TimersRunOnTheWorkerExecutor) {
  Runtime rt({.workers = 1});
  std::promise<bool> fired;
  // Declared after the runtime and therefore destroyed before it, as timers on its executor must
  // be.
  asio::steady_timer timer(rt.executor(), std::chrono::milliseconds(1));
  timer.async_wait([&](std::error_code ec) { fired.set_value(!ec && rt.on_worker_thread()); });
  EXPECT_TRUE(fired.get_future().get());
}

}  // namespace
}  // namespace folivox::runtime
