/*
 * A version counter with a closed flag, kept under the WaitQueue mutex. wait_past answers at once
 * when the version is already past `seen` or the event is closed. Otherwise it parks a waiter
 * through async_initiate. advance either bumps the version or sets the flag, then completes every
 * queued waiter outside the lock.
 */
#include "hub-core/runtime/detail/change_event.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "hub-core/runtime/detail/wait_queue.hpp"

namespace hub_core::runtime::detail {

class ChangeEventState : public WaitQueue<bool> {
 public:
  // Result when no wait is needed.
  std::optional<bool> ready(std::uint64_t seen) const {
    // The version is checked before the flag, so a version published before close still yields
    // true.
    if (version_ > seen) return true;
    if (closed_) return false;
    return std::nullopt;
  }

  std::optional<bool> ready_now(std::uint64_t seen) const {
    std::lock_guard lock(mutex);
    return ready(seen);
  }

  template <typename Handler>
  void wait(std::uint64_t seen, Handler&& handler) {
    auto waiter = make_waiter(std::forward<Handler>(handler));
    std::unique_lock lock(mutex);
    // The check and the enqueue share one lock hold, so an advance cannot slip between them and
    // leave the waiter unwoken.
    if (auto result = ready(seen)) {
      lock.unlock();
      complete(std::move(waiter), {}, *result);
      return;
    }
    enqueue(waiter);
  }

  void advance(bool close) {
    std::unique_lock lock(mutex);
    if (close) {
      closed_ = true;
    } else {
      ++version_;
    }
    auto waiters = take_all();
    lock.unlock();
    // Publish completes waiters with true and close with false; a bool is passed because the
    // version alone cannot tell them apart.
    for (auto& waiter : waiters) complete(std::move(waiter), {}, !close);
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex);
    return version_;
  }

  bool closed() const {
    std::lock_guard lock(mutex);
    return closed_;
  }

 private:
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

ChangeEvent::ChangeEvent() : state_(std::make_shared<ChangeEventState>()) {}

std::uint64_t ChangeEvent::version() const {
  return state_->version();
}

bool ChangeEvent::closed() const {
  return state_->closed();
}

void ChangeEvent::publish() {
  state_->advance(false);
}

void ChangeEvent::close() {
  state_->advance(true);
}

boost::asio::awaitable<bool> ChangeEvent::wait_past(std::uint64_t seen) const {
  // The fast path skips making a waiter; the initiation copies the shared state, so it outlives
  // this object while a waiter is queued.
  if (auto result = state_->ready_now(seen)) co_return *result;
  auto initiation = [state = state_, seen](auto handler) { state->wait(seen, std::move(handler)); };
  const bool newer =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, WaitQueue<bool>::Signature>(
          std::move(initiation), boost::asio::use_awaitable);
  co_return newer;
}

}  // namespace hub_core::runtime::detail
