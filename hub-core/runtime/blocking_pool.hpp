// The pool of threads that may block: every SQLite call, render, printer
// send, spooler or adapter listing runs here, never on an io thread.
//
// `run` hands a job to the pool and suspends the calling coroutine until the
// job has returned; the result comes back on the caller's own executor. A job
// that throws comes back as a JoinError. A job, once handed over, runs to its
// end on one pool thread even when its caller stops waiting (the wait was
// cancelled): its result is then dropped. The job owns everything it uses
// and releases it before its result is delivered.
//
// The pool must outlive every coroutine that waits on it, and is destroyed
// before the io_context those coroutines run on; its destructor waits for the
// jobs already handed to it.
//
// g++ 12 destroys a capturing lambda temporary twice when it sits inside a
// co_await expression: name the job first (`auto job = [..]{..};
// auto r = co_await pool.run(std::move(job));`). For the same compiler, keep
// co_await out of conditions (`if`, `while`, test assertions).
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "hub-core/runtime/detail/wait_queue.hpp"
#include "hub-core/runtime/join_error.hpp"

namespace hub_core::runtime {

template <typename R>
using BlockingResult = std::expected<R, JoinError>;

namespace detail {

template <typename R, typename F>
BlockingResult<R> run_catching(F& job) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(job);
      return {};
    } else {
      return BlockingResult<R>(std::invoke(job));
    }
  } catch (...) {
    return std::unexpected(join_error_from(std::current_exception()));
  }
}

// One job on its way through the pool. A job destroyed without having run (the
// pool was stopped first) still answers its caller.
template <typename R, typename F>
class BlockingJob {
 public:
  using Queue = WaitQueue<std::optional<BlockingResult<R>>>;

  BlockingJob(std::shared_ptr<Queue> queue, F job) : queue_(std::move(queue)), job_(std::move(job)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    if (queue_) deliver(std::unexpected(JoinError{false, "blocking pool stopped"}));
  }

  void operator()() {
    std::optional<BlockingResult<R>> result;
    {
      F job = std::move(*job_);
      job_.reset();
      result.emplace(run_catching<R>(job));
    }
    deliver(std::move(*result));
  }

 private:
  void deliver(BlockingResult<R> result) {
    auto queue = std::move(queue_);
    typename Queue::WaiterPtr waiter;
    {
      std::lock_guard lock(queue->mutex);
      waiter = queue->pop_front();
    }
    if (waiter) Queue::complete(std::move(waiter), {}, std::optional<BlockingResult<R>>(std::move(result)));
  }

  std::shared_ptr<Queue> queue_;
  std::optional<F> job_;
};

}  // namespace detail

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job()` on a pool thread. Cancelling the wait throws
  // `operation_aborted`; the job still runs to its end.
  template <typename F>
  boost::asio::awaitable<BlockingResult<std::invoke_result_t<F&>>> run(F job);

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_;
};

template <typename F>
boost::asio::awaitable<BlockingResult<std::invoke_result_t<F&>>> BlockingPool::run(F job) {
  using R = std::invoke_result_t<F&>;
  using Job = detail::BlockingJob<R, F>;
  using Queue = typename Job::Queue;
  auto queue = std::make_shared<Queue>();
  auto outcome =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, typename Queue::Signature>(
          [this, &queue, &job](auto handler) {
            auto waiter = Queue::make_waiter(std::move(handler));
            {
              std::lock_guard lock(queue->mutex);
              queue->enqueue(waiter);
            }
            boost::asio::post(pool_, Job(queue, std::move(job)));
          },
          boost::asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace hub_core::runtime
