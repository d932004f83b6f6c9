// Runs one coroutine to its end on a fresh io_context and gives its result,
// for tests of code written as awaitables.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <utility>

namespace hub_core::testing {

template <typename T>
T run_awaitable(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

inline void run_awaitable(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  io.run();
}

}  // namespace hub_core::testing
