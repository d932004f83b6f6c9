// The pool of threads that may block: every SQLite call, render, printer
// send, spooler or adapter listing runs here, never on an io thread.
//
// The pool is elastic: a job that finds no idle thread gets a new one, up to
// the cap, and a thread idle for the idle time ends. So a journal call never
// queues behind printers that stopped reading or a spooler that never answers;
// only past the cap do jobs wait their turn, in order.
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
// jobs already handed to it. A process that must end before its jobs have
// (a stop past its limit) checks `wait_idle_until` and exits without
// destroying the pool.
//
// The one statement of a rule for every coroutine in this code base: g++ 12
// destroys twice an object that a co_await expression initialises in place
// (a braced aggregate such as `Config{}`, a capturing lambda's closure), and
// so frees what it owns twice. A call's result or a class with constructors
// is destroyed once (co_await_argument_test.cpp checks the forms in use), but
// one form serves everywhere: every value handed to an awaited call is named
// first and moved in (`auto job = [..]{..}; auto r = co_await
// pool.run(std::move(job));`). Only awaitables themselves (`co_await f(x)`,
// `a || b`) stand inside the expression. For the same compiler, co_await
// stays out of conditions (`if`, `while`, `&&`, test assertions) and out of
// braced initialisers.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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
  static constexpr std::size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::milliseconds kDefaultIdleTime{10'000};

  // An Asio executor that runs what it is given on a pool thread, never
  // inline; for code that `co_spawn`s onto the pool.
  class Executor {
   public:
    explicit Executor(BlockingPool& pool) noexcept : pool_(&pool) {}

    template <typename F>
    void execute(F&& f) const {
      pool_->submit(std::move_only_function<void()>(std::forward<F>(f)));
    }
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
      return pool_->context_;
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    bool operator==(const Executor&) const noexcept = default;

   private:
    BlockingPool* pool_;
  };

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds idle_time = kDefaultIdleTime);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job()` on a pool thread. Cancelling the wait throws
  // `operation_aborted`; the job still runs to its end.
  template <typename F>
  boost::asio::awaitable<BlockingResult<std::invoke_result_t<F&>>> run(F job);

  Executor executor() noexcept { return Executor(*this); }

  // Waits until no job is queued or running; false when `deadline` came first.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  // The threads alive now, idle ones included.
  std::size_t thread_count() const;

 private:
  using Thread = std::list<std::thread>::iterator;

  void submit(std::move_only_function<void()> task);
  void work(Thread self);
  void join_finished();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  boost::asio::execution_context context_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::condition_variable ended_;
  std::deque<std::move_only_function<void()>> queue_;
  // Every thread not joined yet; `finished_` are those whose work has ended.
  std::list<std::thread> threads_;
  std::vector<Thread> finished_;
  std::size_t live_ = 0;
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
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
            submit(std::move_only_function<void()>(Job(queue, std::move(job))));
          },
          boost::asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace hub_core::runtime
