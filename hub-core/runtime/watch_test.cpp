#include "hub-core/runtime/watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::run_async;
using hub_core::testing::sleep_for;
using std::chrono::milliseconds;

TEST(Watch, WaiterSeesOnlyTheNewestOfSeveralSends) {
  run_async([]() -> asio::awaitable<void> {
    auto [tx, rx] = make_watch<std::optional<std::string>>(std::nullopt);
    EXPECT_FALSE(rx.has_changed());
    tx.send("hub-a");
    tx.send("hub-b");
    EXPECT_TRUE(rx.has_changed());
    const bool changed = co_await rx.changed();
    EXPECT_TRUE(changed);
    EXPECT_EQ(rx.borrow(), "hub-b");
    // Both sends were consumed by the one change.
    auto again = co_await (rx.changed() || sleep_for(milliseconds(10)));
    EXPECT_EQ(again.index(), 1u);
    tx.send(std::nullopt);
    const bool cleared = co_await rx.changed();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(rx.borrow_and_update(), std::nullopt);
  }());
}

TEST(Watch, EveryWaitingReceiverWakesOnOneSend) {
  run_async(
      []() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        WatchSender<int> tx(0);
        std::vector<TaskHandle<int>> tasks;
        for (int i = 0; i < 16; ++i) {
          tasks.push_back(spawn_task(executor, [](WatchReceiver<int> rx) -> asio::awaitable<int> {
            const bool changed = co_await rx.changed();
            if (!changed) co_return -1;
            co_return rx.borrow();
          }(tx.subscribe())));
        }
        co_await sleep_for(milliseconds(10));
        tx.send(42);
        for (auto& task : tasks) {
          auto value = co_await task.join();
          EXPECT_EQ(value.value_or(-2), 42);
        }
      }(),
      4);
}

TEST(Watch, DroppedSenderEndsWaitsAfterTheLastUnseenValue) {
  run_async([]() -> asio::awaitable<void> {
    std::optional<WatchSender<int>> tx(std::in_place, 1);
    auto rx = tx->subscribe();
    tx->send(2);
    tx.reset();
    EXPECT_FALSE(rx.sender_alive());
    const bool last = co_await rx.changed();
    EXPECT_TRUE(last);
    EXPECT_EQ(rx.borrow(), 2);
    const bool closed = co_await rx.changed();
    EXPECT_FALSE(closed);
  }());
}

TEST(Watch, SubscriberHasSeenTheCurrentValue) {
  WatchSender<int> tx(5);
  tx.send(6);
  auto rx = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 6);
  tx.send(7);
  EXPECT_TRUE(rx.has_changed());
}

TEST(Shutdown, WaitEndsWhenTrueAlreadyTrueOrSenderGone) {
  run_async([]() -> asio::awaitable<void> {
    {
      auto [tx, rx] = make_shutdown_watch();
      tx.send(true);
      auto r = co_await (wait_for_shutdown(rx) || sleep_for(milliseconds(500)));
      EXPECT_EQ(r.index(), 0u) << "already true";
    }
    {
      auto [tx, rx] = make_shutdown_watch();
      tx.send(false);
      auto r = co_await (wait_for_shutdown(rx) || sleep_for(milliseconds(10)));
      EXPECT_EQ(r.index(), 1u) << "a false send is no shutdown";
    }
    {
      std::optional<ShutdownSender> tx;
      auto [sender, rx] = make_shutdown_watch();
      tx.emplace(std::move(sender));
      tx.reset();
      auto r = co_await (wait_for_shutdown(rx) || sleep_for(milliseconds(500)));
      EXPECT_EQ(r.index(), 0u) << "sender gone";
    }
  }());
}

// The shape of every hub-core loop: work raced against the stop signal.
TEST(Shutdown, LoopWaitingOnItsTimerStopsAtOnceOnShutdown) {
  run_async(
      []() -> asio::awaitable<void> {
        auto [tx, rx] = make_shutdown_watch();
        auto loop =
            spawn_task(co_await asio::this_coro::executor, [](ShutdownReceiver stop) -> asio::awaitable<int> {
              int rounds = 0;
              for (;;) {
                auto next = co_await (sleep_for(milliseconds(60'000)) || wait_for_shutdown(stop));
                if (next.index() == 1) co_return rounds;
                ++rounds;
              }
            }(rx));
        co_await sleep_for(milliseconds(5));
        tx.send(true);
        auto rounds = co_await loop.join();
        EXPECT_EQ(rounds.value_or(-1), 0);
      }(),
      2);
}

}  // namespace
}  // namespace hub_core::runtime
