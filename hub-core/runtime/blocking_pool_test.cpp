#include "hub-core/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
        auto result = co_await pool.run([&] {
          job_thread = std::this_thread::get_id();
          return std::make_unique<int>(5);  // move-only results come back too
        });
        resumed_on_strand = strand.running_in_this_thread();
        co_return result ? **result : -1;
      },
      asio::use_future);
  io.run();
  EXPECT_EQ(future.get(), 5);
  EXPECT_NE(job_thread, io_thread);
  EXPECT_TRUE(resumed_on_strand);
}

TEST(BlockingPool, ThrowingJobComesBackAsJoinError) {
  AsyncRig rig(1, 1);
  auto& pool = rig.pool();
  rig.run([&]() -> asio::awaitable<void> {
    auto failed = co_await pool.run([]() -> int { throw std::runtime_error("disk on fire"); });
    CO_ASSERT_TRUE(!failed.has_value());
    EXPECT_EQ(failed.error().message, "disk on fire");
    EXPECT_FALSE(failed.error().cancelled);
    auto fine = co_await pool.run([] {});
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
  std::weak_ptr<int> watch = owned;
  rig.run([&]() -> asio::awaitable<void> {
    auto job = [released, &committed, owned = std::move(owned)] {
      released.wait();
      committed = true;
      return *owned;
    };
    auto run = pool.run(std::move(job));
    auto raced = co_await (std::move(run) || sleep_for(milliseconds(5)));
    EXPECT_EQ(raced.index(), 1u);
  }());
  EXPECT_FALSE(committed.load());
  release.set_value();
  // The next job runs after the abandoned one on the single pool thread.
  rig.run([&]() -> asio::awaitable<void> {
    auto after = co_await pool.run([&] { return committed.load(); });
    EXPECT_TRUE(after.value_or(false));
  }());
  EXPECT_TRUE(watch.expired()) << "the job released what it owned";
}

TEST(BlockingPool, JobsRunInParallelWhileIoThreadsStayFree) {
  AsyncRig rig(1, 4);
  auto& pool = rig.pool();
  rig.run([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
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
      sum += joined.value().value();
    }
    EXPECT_EQ(sum, 6);
  }());
}

}  // namespace
}  // namespace hub_core::runtime
