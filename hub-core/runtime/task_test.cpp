#include "hub-core/runtime/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <stdexcept>

#include "hub-core/runtime/notify.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::run_async;
using hub_core::testing::sleep_for;
using std::chrono::milliseconds;

TEST(Task, JoinGivesTheResultOnceAndADiedTaskAsJoinError) {
  run_async([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto ok = spawn_task(executor, []() -> asio::awaitable<int> { co_return 7; }());
    auto done = spawn_task(executor, []() -> asio::awaitable<void> { co_return; }());
    auto died = spawn_task(executor, []() -> asio::awaitable<int> {
      co_await sleep_for(milliseconds(1));
      throw std::runtime_error("journal went away");
    }());

    auto seven = co_await ok.join();
    EXPECT_EQ(seven.value_or(-1), 7);
    EXPECT_TRUE(ok.finished());
    auto twice = co_await ok.join();
    CO_ASSERT_TRUE(!twice.has_value());
    EXPECT_EQ(twice.error().message, "task result already taken");

    auto finished = co_await done.join();
    EXPECT_TRUE(finished.has_value());

    auto failure = co_await died.join();
    CO_ASSERT_TRUE(!failure.has_value());
    EXPECT_FALSE(failure.error().cancelled);
    EXPECT_EQ(failure.error().message, "journal went away");
  }());
}

TEST(Task, AbandonedJoinDoesNotStopTheTask) {
  run_async(
      []() -> asio::awaitable<void> {
        std::atomic<bool> finished{false};
        auto task = spawn_task(co_await asio::this_coro::executor,
                               [](std::atomic<bool>& flag) -> asio::awaitable<int> {
                                 co_await sleep_for(milliseconds(30));
                                 flag = true;
                                 co_return 3;
                               }(finished));
        auto raced = co_await (task.join() || sleep_for(milliseconds(2)));
        EXPECT_EQ(raced.index(), 1u);
        EXPECT_FALSE(task.finished());
        auto three = co_await task.join();
        EXPECT_EQ(three.value_or(-1), 3);
        EXPECT_TRUE(finished.load());
      }(),
      2);
}

TEST(Task, ManyJoinersWaitingAtOnceAllWakeAndOneTakesTheResult) {
  run_async(
      []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        Notify go;
        auto task = spawn_task(executor, [](Notify& n) -> asio::awaitable<int> {
          co_await n.notified();
          co_return 11;
        }(go));
        std::vector<TaskHandle<int>> joiners;
        for (int i = 0; i < 8; ++i) {
          joiners.push_back(spawn_task(executor, [](TaskHandle<int>& t) -> asio::awaitable<int> {
            auto r = co_await t.join();
            co_return r.value_or(0);
          }(task)));
        }
        co_await sleep_for(milliseconds(5));
        go.notify_one();
        int sum = 0;
        for (auto& j : joiners) {
          auto joined = co_await j.join();
          sum += joined.value_or(-100);
        }
        EXPECT_EQ(sum, 11);
      }(),
      3);
}

TEST(Task, CancelEndsTheTaskAtItsWaitAndJoinsAsCancelled) {
  run_async([]() -> asio::awaitable<void> {
    Notify never;
    auto task = spawn_task(co_await asio::this_coro::executor,
                           [](Notify& n) -> asio::awaitable<void> { co_await n.notified(); }(never));
    co_await sleep_for(milliseconds(2));
    task.cancel();
    auto result = co_await task.join();
    CO_ASSERT_TRUE(!result.has_value());
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_EQ(never.waiting(), 0u);
  }());
}

}  // namespace
}  // namespace hub_core::runtime
