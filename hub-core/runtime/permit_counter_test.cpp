#include "hub-core/runtime/permit_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <vector>

#include "hub-core/runtime/async_mutex.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::run_async;
using hub_core::testing::sleep_for;
using std::chrono::milliseconds;

asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> wait_until(auto condition) {
  while (!condition()) co_await sleep_for(milliseconds(1));
}

TEST(PermitCounter, ReleasedPermitsGoToWaitersInArrivalOrder) {
  run_async([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    PermitCounter counter(2);
    auto first = counter.try_acquire();
    auto second = counter.try_acquire();
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(counter.try_acquire());

    std::vector<int> order;
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 6; ++i) {
      tasks.push_back(
          spawn_task(executor, [](PermitCounter& c, std::vector<int>& out, int id) -> asio::awaitable<void> {
            Permit permit = co_await c.acquire();
            out.push_back(id);
          }(counter, order, i)));
      // Queue them one at a time so that arrival order is known.
      auto queued = [&] { return counter.waiting() == static_cast<std::size_t>(i + 1); };
      co_await wait_until(std::move(queued));
    }
    // A newcomer cannot jump the queue while others wait.
    EXPECT_FALSE(counter.try_acquire());
    first->release();
    for (auto& task : tasks) {
      auto joined = co_await task.join();
      EXPECT_TRUE(joined.has_value());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(counter.available(), 1u);
    second.reset();
    EXPECT_EQ(counter.available(), 2u);
  }());
}

TEST(PermitCounter, CancelledOrShutDownWaitLeavesTheQueueAndTakesNothing) {
  run_async([]() -> asio::awaitable<void> {
    PermitCounter counter(1);
    auto held = counter.try_acquire();

    auto lost = co_await (counter.acquire() || sleep_for(milliseconds(10)));
    EXPECT_EQ(lost.index(), 1u);
    EXPECT_EQ(counter.waiting(), 0u);

    auto [stop, stopped] = make_shutdown_watch();
    spawn_task(co_await asio::this_coro::executor, [](ShutdownSender& s) -> asio::awaitable<void> {
      co_await sleep_for(milliseconds(5));
      s.send(true);
    }(stop));
    auto shut = co_await (counter.acquire() || wait_for_shutdown(stopped));
    EXPECT_EQ(shut.index(), 1u);
    EXPECT_EQ(counter.waiting(), 0u);

    held.reset();
    EXPECT_EQ(counter.available(), 1u);
    Permit again = co_await counter.acquire();
    EXPECT_TRUE(again.held());
  }());
}

TEST(PermitCounter, HoldersOnManyThreadsNeverExceedThePermits) {
  run_async(
      []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        PermitCounter counter(3);
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::vector<TaskHandle<void>> tasks;
        for (int i = 0; i < 40; ++i) {
          tasks.push_back(spawn_task(
              executor,
              [](PermitCounter& c, std::atomic<int>& in, std::atomic<int>& peak) -> asio::awaitable<void> {
                for (int round = 0; round < 5; ++round) {
                  Permit permit = co_await c.acquire();
                  int now = ++in;
                  int seen = peak.load();
                  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                  }
                  co_await yield();
                  --in;
                }
              }(counter, inside, most)));
        }
        for (auto& task : tasks) {
          auto joined = co_await task.join();
          EXPECT_TRUE(joined.has_value());
        }
        EXPECT_LE(most.load(), 3);
        EXPECT_GE(most.load(), 1);
        EXPECT_EQ(counter.available(), 3u);
      }(),
      4);
}

TEST(AsyncMutex, KeepsReadModifyWriteAcrossSuspensionsExclusive) {
  run_async(
      []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        AsyncMutex mutex;
        long counter = 0;
        std::vector<TaskHandle<void>> tasks;
        for (int i = 0; i < 8; ++i) {
          tasks.push_back(spawn_task(executor, [](AsyncMutex& m, long& value) -> asio::awaitable<void> {
            for (int round = 0; round < 200; ++round) {
              auto guard = co_await m.lock();
              long read = value;
              co_await yield();
              value = read + 1;
            }
          }(mutex, counter)));
        }
        for (auto& task : tasks) {
          auto joined = co_await task.join();
          EXPECT_TRUE(joined.has_value());
        }
        EXPECT_EQ(counter, 1600);
        EXPECT_FALSE(mutex.locked());
      }(),
      4);
}

TEST(AsyncMutex, HolderThatThrowsFreesTheMutex) {
  run_async([]() -> asio::awaitable<void> {
    AsyncMutex mutex;
    auto task = spawn_task(co_await asio::this_coro::executor, [](AsyncMutex& m) -> asio::awaitable<int> {
      auto guard = co_await m.lock();
      throw std::runtime_error("printer exploded");
      co_return 0;
    }(mutex));
    auto result = co_await task.join();
    CO_ASSERT_TRUE(!result.has_value());
    EXPECT_EQ(result.error().message, "printer exploded");
    EXPECT_FALSE(mutex.locked());
    EXPECT_TRUE(mutex.try_lock().has_value());
  }());
}

TEST(KeyedLocks, OneMutexPerExactKeyKeptForTheLifeOfTheMap) {
  KeyedLocks locks;
  auto a = locks.lock_for("printer-1");
  EXPECT_EQ(locks.lock_for("printer-1"), a);
  EXPECT_NE(locks.lock_for("Printer-1"), a);
  EXPECT_NE(locks.lock_for("printer-2"), a);
  EXPECT_EQ(locks.size(), 3u);
  auto guard = a->try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(locks.lock_for("printer-1")->locked());
  EXPECT_FALSE(locks.lock_for("printer-2")->locked());
  a.reset();
  EXPECT_EQ(locks.size(), 3u);
}

}  // namespace
}  // namespace hub_core::runtime
