/*
 * Shows that `BodyParseGate` parses a body of exactly `kInlineParseBytes` on the calling thread.
 * With one permit, a second large parse waits in line until the first, held by the hook, ends.
 */
#include "hub-core/lan/server/body_parse_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>
#include <thread>

#include "hub-core/runtime/notify.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(BodyParseGate, SmallBodiesParseInPlaceLargeOnesOnThePoolAFewAtATime) {
  hub_core::testing::AsyncRig rig(1, 4);
  BodyParseGate gate(1);
  auto entered = std::make_shared<runtime::Notify>();
  std::atomic<int> hooked = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Only the first hook call blocks; later calls just count.
  gate.set_before_parse([&, entered, released] {
    if (++hooked == 1) {
      entered->notify_one();
      released.wait();
    }
  });
  const auto io_thread = std::make_shared<std::thread::id>();

  const auto [small, first, second, waiting] =
      rig.run([&]() -> asio::awaitable<std::tuple<std::thread::id, int, int, std::size_t>> {
        *io_thread = std::this_thread::get_id();
        auto parse_thread = [] { return std::this_thread::get_id(); };
        // Returns the id of the thread that ran the parse, to compare with the io thread's.
        auto small = co_await gate.parse(rig.pool(), kInlineParseBytes, std::move(parse_thread));
        auto large = [&](int n) -> asio::awaitable<int> {
          auto parse_n = [n] { return n; };
          // One byte over the limit sends the parse to the pool.
          co_return co_await gate.parse(rig.pool(), kInlineParseBytes + 1, std::move(parse_n));
        };
        // The second large parse waits for the permit the first holds.
        std::size_t queued = 0;
        // Once the first parse is held, this yields until the second waits on the permit. It
        // records that count, then releases the first parse.
        auto watch = [&]() -> asio::awaitable<int> {
          co_await entered->notified();
          auto executor = co_await asio::this_coro::executor;
          while (gate.waiting() == 0) co_await asio::post(executor, asio::use_awaitable);
          queued = gate.waiting();
          release.set_value();
          co_return 0;
        };
        auto [a, b, watched] = co_await (large(1) && large(2) && watch());
        (void)watched;
        co_return std::tuple{small, a, b, queued};
      }());
  EXPECT_EQ(small, *io_thread);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(waiting, 1u);
  // The hook ran twice, once per large parse, and never for the inline one.
  EXPECT_EQ(hooked.load(), 2);
}

}  // namespace
}  // namespace hub_core::lan
