// Spawned tasks and their handles.
//
// `spawn_task` starts a coroutine on a strand of its own over the given
// executor and returns a handle. Awaiting `join` waits for the task's end: a
// wait that is cancelled (say, it lost a race against shutdown) stops only the
// waiting, never the task. A task that threw, or was cancelled through its
// handle, is reported as a `JoinError` rather than a result. Dropping the
// handle lets the task run on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "hub-core/runtime/detail/change_event.hpp"
#include "hub-core/runtime/join_error.hpp"

namespace hub_core::runtime {

namespace detail {

template <typename T>
struct TaskState {
  using Result = std::expected<T, JoinError>;

  explicit TaskState(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)) {}

  void finish(Result outcome) {
    {
      std::lock_guard lock(mutex);
      if (result || taken) return;
      result.emplace(std::move(outcome));
    }
    done.publish();
  }

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal cancel_signal;  // used on `strand` only
  std::mutex mutex;
  std::optional<Result> result;
  bool taken = false;
  ChangeEvent done;
};

template <typename T>
boost::asio::awaitable<void> run_task_body(std::shared_ptr<TaskState<T>> state,
                                           boost::asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
    state->finish({});
  } else {
    state->finish(co_await std::move(work));
  }
}

}  // namespace detail

template <typename T>
class TaskHandle {
 public:
  using Result = std::expected<T, JoinError>;

  TaskHandle() = default;

  bool valid() const { return state_ != nullptr; }
  bool finished() const { return state_->done.version() > 0; }

  // Waits for the task's end and takes its result; a second join gets a
  // JoinError. Cancelling this wait throws `operation_aborted`; the task runs on.
  boost::asio::awaitable<Result> join() {
    auto state = state_;
    co_await state->done.wait_past(0);
    std::lock_guard lock(state->mutex);
    if (state->taken) co_return std::unexpected(JoinError{false, "task result already taken"});
    state->taken = true;
    co_return std::move(*state->result);
  }

  // Asks the task to stop: its current or next wait ends with
  // `operation_aborted`, and a task that lets that escape joins as cancelled.
  void cancel() {
    boost::asio::dispatch(state_->strand, [state = state_] {
      state->cancel_signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

 private:
  template <typename U>
  friend TaskHandle<U> spawn_task(boost::asio::any_io_executor executor, boost::asio::awaitable<U> work);
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <typename T>
TaskHandle<T> spawn_task(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
  auto state = std::make_shared<detail::TaskState<T>>(std::move(executor));
  boost::asio::co_spawn(
      state->strand, detail::run_task_body(state, std::move(work)),
      boost::asio::bind_cancellation_slot(state->cancel_signal.slot(), [state](std::exception_ptr e) {
        if (e) state->finish(std::unexpected(join_error_from(e)));
      }));
  return TaskHandle<T>(std::move(state));
}

}  // namespace hub_core::runtime
