/*
 * Tests for BlockingPool, each driving it from coroutines on an io_context or an AsyncRig.
 * `pool.run` takes a job by move and yields a BlockingResult, which holds the job's value or a
 * JoinError. The tests check several things: where jobs run and where the caller resumes, that a
 * throw comes back as an error, that an abandoned job still finishes, and that jobs run in
 * parallel. They also check thread growth up to a cap, retirement of idle threads,
 * `wait_idle_until`, and the pool's executor.
 */
#include "hub-core/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::AsyncRig;
using hub_core::testing::sleep_for;
using std::chrono::milliseconds;

TEST(BlockingPool, JobRunsOffTheIoThreadAndResumesTheCallerOnItsStrand) {
  boost::asio::io_context io;
  BlockingPool pool(2);
  auto strand = asio::make_strand(io);
  std::thread::id io_thread;
  std::thread::id job_thread;
  bool resumed_on_strand = false;
  auto future = asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<int> {
        io_thread = std::this_thread::get_id();
        auto job = [&] {
          job_thread = std::this_thread::get_id();
          // The job's thread is recorded from inside the job, so comparing it with `io_thread`
          // shows where the job ran.
          return std::make_unique<int>(5);  // move-only results come back too
        };
        auto result = co_await pool.run(std::move(job));
        // This is checked right after the await, so it shows the resumption went back through the
        // strand and not the pool thread.
        resumed_on_strand = strand.running_in_this_thread();
        // The first dereference opens the BlockingResult and the second opens the unique_ptr; -1
        // appears only if the job failed.
        co_return result ? **result : -1;
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(future.get(), 5);
  EXPECT_NE(job_thread, io_thread);
  EXPECT_TRUE(resumed_on_strand);
}

TEST(BlockingPool, ThrowingJobComesBackAsJoinError) {
  // The second argument bounds the pool's threads, as the single-thread and thread_count checks in
  // these tests rely on.
  AsyncRig rig(1, 1);
  auto& pool = rig.pool();
  rig.run([&]() -> asio::awaitable<void> {
    auto throwing = []() -> int { throw std::runtime_error("disk on fire"); };
    auto failed = co_await pool.run(std::move(throwing));
    CO_ASSERT_TRUE(!failed.has_value());
    // The JoinError carries the thrown exception's text, with `cancelled` false because the job
    // itself threw.
    EXPECT_EQ(failed.error().message, "disk on fire");
    EXPECT_FALSE(failed.error().cancelled);
    auto nothing = [] {};
    // A second job after the throw shows that the pool's only thread survived the exception.
    auto fine = co_await pool.run(std::move(nothing));
    EXPECT_TRUE(fine.has_value());
  }());
}

TEST(BlockingPool, JobWhoseCallerStoppedWaitingRunsToItsEnd) {
  AsyncRig rig(1, 1);
  auto& pool = rig.pool();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> committed{false};
  auto owned = std::make_shared<int>(1);
  // The weak_ptr lets the test see when the last owner, the job after the move below, lets go.
  std::weak_ptr<int> watch = owned;
  rig.run([&]() -> asio::awaitable<void> {
    auto job = [released, &committed, owned = std::move(owned)] {
      released.wait();
      committed = true;
      return *owned;
    };
    auto run = pool.run(std::move(job));
    // The 5 ms timer wins (index 1) because the job is still blocked on `released`, so the caller
    // stops waiting on the run.
    auto raced = co_await (std::move(run) || sleep_for(milliseconds(5)));
    EXPECT_EQ(raced.index(), 1u);
  }());
  // False here shows that the abandoned job has not finished, even though its caller has moved on.
  EXPECT_FALSE(committed.load());
  release.set_value();
  // The next job runs after the abandoned one on the single pool thread.
  rig.run([&]() -> asio::awaitable<void> {
    auto read_committed = [&] { return committed.load(); };
    // With one pool thread, this job can start only after the abandoned one has returned, so
    // reading true proves that job ran to its end.
    auto after = co_await pool.run(std::move(read_committed));
    EXPECT_TRUE(after.value_or(false));
  }());
  EXPECT_TRUE(watch.expired()) << "the job released what it owned";
}

TEST(BlockingPool, JobsRunInParallelWhileIoThreadsStayFree) {
  AsyncRig rig(1, 4);
  auto& pool = rig.pool();
  rig.run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Each arrive_and_wait blocks until four arrivals, so the jobs finish only if four pool
    // threads run at once; otherwise the test hangs.
    std::latch all_started(4);
    std::vector<TaskHandle<BlockingResult<int>>> jobs;
    for (int i = 0; i < 4; ++i) {
      jobs.push_back(spawn_task(executor, pool.run([&all_started, i] {
        all_started.arrive_and_wait();  // only returns if all four run at once
        return i;
      })));
    }
    // The io thread keeps serving timers while the jobs block.
    co_await sleep_for(milliseconds(1));
    int sum = 0;
    for (auto& job : jobs) {
      auto joined = co_await job.join();
      // The outer value() opens the task's result and the inner one opens the BlockingResult; the
      // jobs return 0+1+2+3 = 6.
      sum += joined.value().value();
    }
    EXPECT_EQ(sum, 6);
  }());
}

TEST(BlockingPool, GrowsSoThatAJobNeverQueuesBehindBlockedOnesUpToItsCap) {
  AsyncRig rig(1, 6);
  auto& pool = rig.pool();
  std::promise<void> release;
  auto released = release.get_future().share();
  rig.run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<TaskHandle<BlockingResult<void>>> stuck;
    for (int i = 0; i < 5; ++i)
      stuck.push_back(spawn_task(executor, pool.run([released] { released.wait(); })));
    // A sixth job runs at once although five block (printers that never read).
    auto seven = [] { return 7; };
    // Five threads are held by blocked jobs, so this job finishing shows the pool made a sixth
    // thread for it.
    auto free = co_await pool.run(std::move(seven));
    EXPECT_EQ(free.value_or(0), 7);
    EXPECT_EQ(pool.thread_count(), 6u);
    // At the cap the next job waits for a thread instead of making one.
    auto sixth_stuck = spawn_task(executor, pool.run([released] { released.wait(); }));
    auto queued = spawn_task(executor, pool.run([] { return 8; }));
    co_await sleep_for(milliseconds(50));
    // The count stays at 6 after 50 ms, so the queued job did not add a thread past the cap.
    EXPECT_EQ(pool.thread_count(), 6u);
    release.set_value();
    // Releasing the shared future frees the threads, and the queued job then runs and returns 8.
    auto after = co_await queued.join();
    EXPECT_EQ(after.value().value_or(0), 8);
    // Every blocked job is joined so none is left running when the rig goes away.
    for (auto& job : stuck) (void)co_await job.join();
    (void)co_await sixth_stuck.join();
  }());
}

TEST(BlockingPool, IdleThreadsEndAfterTheIdleTimeAndNewOnesComeOnDemand) {
  boost::asio::io_context io;
  // The second argument is the idle time after which a thread with no work ends.
  BlockingPool pool(4, milliseconds(20));
  auto twice = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        auto one = [] { return 1; };
        auto first = co_await pool.run(std::move(one));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls until every thread has retired; the 20 s deadline stops the test from hanging if
        // none ends.
        while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
          co_await sleep_for(milliseconds(5));
        }
        EXPECT_EQ(pool.thread_count(), 0u);
        auto two = [] { return 2; };
        // No thread is left, so this job needs a new one; the sum is 1 + 2 = 3.
        auto second = co_await pool.run(std::move(two));
        co_return first.value_or(0) + second.value_or(0);
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(twice.get(), 3);
}

TEST(BlockingPool, WaitIdleUntilSeesRunningWorkAndItsEnd) {
  boost::asio::io_context io;
  BlockingPool pool(2);
  // A pool that has never run a job reports idle even with a deadline of now.
  EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now()));
  std::promise<void> release;
  // The latch lets the main thread know the job is running before it asks whether the pool is
  // idle.
  std::latch started(1);
  asio::co_spawn(
      io,
      [&, released = release.get_future().share()]() -> asio::awaitable<void> {
        auto job = [&started, released] {
          started.count_down();
          released.wait();
        };
        (void)co_await pool.run(std::move(job));
      },
      asio::detached);
  // io runs on its own thread because the main thread blocks on the latch and on
  // `wait_idle_until`.
  std::thread runner([&] { io.run(); });
  started.wait();
  // The job is still blocked, so the wait gives up after 20 ms and returns false.
  EXPECT_FALSE(pool.wait_idle_until(std::chrono::steady_clock::now() + milliseconds(20)));
  release.set_value();
  // Once released, the job ends and the wait returns true; runner then ends when io has nothing
  // left.
  EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
  runner.join();
}

TEST(BlockingPool, ExecutorRunsSpawnedCoroutinesOnThePool) {
  boost::asio::io_context io;
  BlockingPool pool(2);
  std::thread::id io_thread;
  std::thread::id pool_thread;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        io_thread = std::this_thread::get_id();
        auto on_pool = [&]() -> asio::awaitable<int> {
          pool_thread = std::this_thread::get_id();
          co_return 4;
        };
        asio::any_io_executor executor = pool.executor();
        // co_spawn on the pool's executor runs `on_pool` on a pool thread, and use_awaitable
        // resumes this coroutine with its value.
        co_return co_await asio::co_spawn(executor, on_pool(), asio::use_awaitable);
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(done.get(), 4);
  EXPECT_NE(pool_thread, io_thread);
}

}  // namespace
}  // namespace hub_core::runtime
