#include "hub-core/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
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

TEST(Notify, SignalsGivenBeforeTheWaitCountAsOne) {
  run_async([]() -> asio::awaitable<void> {
    Notify wake;
    wake.notify_one();
    wake.notify_one();
    wake.notify_one();
    auto first = co_await (wake.notified() || sleep_for(milliseconds(200)));
    EXPECT_EQ(first.index(), 0u);
    auto second = co_await (wake.notified() || sleep_for(milliseconds(10)));
    EXPECT_EQ(second.index(), 1u);
  }());
}

TEST(Notify, EachSignalWakesTheOldestWaiterOnly) {
  run_async([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    Notify wake;
    std::vector<int> woken;
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(
          spawn_task(executor, [](Notify& n, std::vector<int>& out, int id) -> asio::awaitable<void> {
            co_await n.notified();
            out.push_back(id);
          }(wake, woken, i)));
      while (wake.waiting() != static_cast<std::size_t>(i + 1)) co_await sleep_for(milliseconds(1));
    }
    wake.notify_one();
    co_await sleep_for(milliseconds(10));
    EXPECT_EQ(woken, (std::vector<int>{0}));
    wake.notify_one();
    wake.notify_one();
    wake.notify_one();
    for (auto& task : tasks) co_await task.join();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2, 3}));
  }());
}

TEST(Notify, CancelledWaitLeavesAndALaterSignalIsKept) {
  run_async([]() -> asio::awaitable<void> {
    Notify wake;
    auto lost = co_await (wake.notified() || sleep_for(milliseconds(5)));
    EXPECT_EQ(lost.index(), 1u);
    EXPECT_EQ(wake.waiting(), 0u);
    // Nobody waits now, so the signal is stored for the next wait.
    wake.notify_one();
    auto next = co_await (wake.notified() || sleep_for(milliseconds(200)));
    EXPECT_EQ(next.index(), 0u);
  }());
}

TEST(Notify, SignalFromAnotherThreadEndsTheWait) {
  run_async(
      []() -> asio::awaitable<void> {
        Notify wake;
        std::thread signaller([&] {
          while (wake.waiting() == 0) std::this_thread::sleep_for(milliseconds(1));
          wake.notify_one();
        });
        auto result = co_await (wake.notified() || sleep_for(milliseconds(5000)));
        signaller.join();
        EXPECT_EQ(result.index(), 0u);
      }(),
      2);
}

}  // namespace
}  // namespace hub_core::runtime
