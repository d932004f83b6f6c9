// A single-value broadcast cell: the shutdown signal and the branch
// assignment. One sender replaces the value; every receiver can read the
// newest value and wait until a value newer than the last one it saw arrives.
// Values sent in between are not queued: a waiter sees only the newest.
// Dropping the sender closes the watch, which ends every wait.
//
// Sender and receivers may live on any threads; a receiver is meant for one
// task at a time (copy it for another task).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "hub-core/runtime/detail/change_event.hpp"

namespace hub_core::runtime {

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  T value;
  // Published under `mutex`, so a value and its version are read together.
  ChangeEvent event;
};

}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  // The newest value; does not count as seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The newest value, now counted as seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->event.version();
    return state_->value;
  }

  bool has_changed() const { return state_->event.version() > seen_; }
  bool sender_alive() const { return !state_->event.closed(); }

  // Waits for a value newer than the last seen one (at once if there is one)
  // and counts it as seen: true. False when the sender is gone with nothing
  // newer. Cancellation throws `operation_aborted` and changes nothing.
  boost::asio::awaitable<bool> changed() {
    const bool newer = co_await state_->event.wait_past(seen_);
    if (newer) seen_ = state_->event.version();
    co_return newer;
  }

 private:
  template <typename>
  friend class WatchSender;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Replaces the value and wakes every waiting receiver, even when the value
  // is unchanged.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    state_->event.publish();
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value, so its first wait ends at the
  // next send.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->event.version());
  }

 private:
  void close() {
    if (state_) state_->event.close();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  WatchSender<T> sender(std::move(initial));
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

// The hub core's stop signal: false until the stop sends true.
using ShutdownSender = WatchSender<bool>;
using ShutdownReceiver = WatchReceiver<bool>;

std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_watch();

// Completes once the watched value is true (at once if it already is) or the
// sender is gone. Takes its own copy of the receiver, so it can be raced.
boost::asio::awaitable<void> wait_for_shutdown(ShutdownReceiver receiver);

}  // namespace hub_core::runtime
