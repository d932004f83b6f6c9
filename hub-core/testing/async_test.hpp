// Running coroutines in tests: an io_context with a few threads that runs one
// coroutine to its end (with a deadline, so a stuck wait fails the test
// instead of hanging it), and a sleep on the current executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "hub-core/runtime/blocking_pool.hpp"

// ASSERT_TRUE for coroutine bodies, which cannot `return`.
#define CO_ASSERT_TRUE(condition)                  \
  if (!(condition)) {                              \
    ADD_FAILURE() << "expected true: " #condition; \
    co_return;                                     \
  }

namespace hub_core::testing {

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// An io_context driven by a few threads plus a blocking pool, for tests of
// async code. `run` drives one coroutine on a strand to its end (or rethrows
// what it threw) and stops the context as soon as it ends; tasks it left
// running are abandoned. The pool is drained before the io_context goes, as in
// the hub core, so no job posts into a destroyed context.
class AsyncRig {
 public:
  explicit AsyncRig(int io_threads = 1, std::size_t pool_threads = 2)
      : io_threads_(io_threads), io_(io_threads), pool_(std::in_place, pool_threads) {}
  ~AsyncRig() { pool_.reset(); }

  runtime::BlockingPool& pool() { return *pool_; }
  boost::asio::io_context& io() { return io_; }

  template <typename T>
  T run(boost::asio::awaitable<T> work, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    io_.restart();
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(work), [&](std::exception_ptr e) {
        if (e) {
          promise.set_exception(e);
        } else {
          promise.set_value();
        }
        io_.stop();
      });
    } else {
      boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(work),
                            [&](std::exception_ptr e, T value) {
                              if (e) {
                                promise.set_exception(e);
                              } else {
                                promise.set_value(std::move(value));
                              }
                              io_.stop();
                            });
    }
    std::vector<std::thread> helpers;
    for (int i = 1; i < io_threads_; ++i) helpers.emplace_back([&] { io_.run_for(deadline); });
    io_.run_for(deadline);
    io_.stop();
    for (auto& t : helpers) t.join();
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::runtime_error("coroutine did not finish before the deadline");
    }
    return future.get();
  }

 private:
  int io_threads_;
  boost::asio::io_context io_;
  std::optional<runtime::BlockingPool> pool_;
};

// One coroutine on a fresh rig.
template <typename T>
T run_async(boost::asio::awaitable<T> work, int io_threads = 1) {
  AsyncRig rig(io_threads, 1);
  return rig.run(std::move(work));
}

}  // namespace hub_core::testing
