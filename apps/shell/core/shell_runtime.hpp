// The shell's async runtime: an io_context run by a few threads for every
// hub-core and command task, and the blocking pool beside it. The GUI thread
// hands work in with `spawn` (not waited for) or `block_on` (waited for, used
// only at exit). Once up it runs until the process ends: the exit path leaves
// abandoned work (a hub core that overran its stop limit) unjoined, so the
// runtime is never torn down while the application runs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "hub-core/runtime/blocking_pool.hpp"

namespace tavro_hub {

class ShellRuntime {
 public:
  explicit ShellRuntime(unsigned io_threads = 2,
                        std::size_t pool_threads = hub_core::runtime::BlockingPool::kDefaultMaxThreads);
  // Drains the pool (its destructor waits for its jobs), then stops and joins
  // the io threads. For tests; the application ends without it.
  ~ShellRuntime();
  ShellRuntime(const ShellRuntime&) = delete;
  ShellRuntime& operator=(const ShellRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  hub_core::runtime::BlockingPool& pool() { return *pool_; }

  void spawn(boost::asio::awaitable<void> work) {
    boost::asio::co_spawn(io_, std::move(work), boost::asio::detached);
  }

  template <typename T>
  T block_on(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<hub_core::runtime::BlockingPool> pool_;
  std::vector<std::thread> threads_;
};

}  // namespace tavro_hub
