/*
 * A wake signal built from a single permit flag beside a WaitQueue. notify hands the signal to the
 * oldest waiter or, when none waits, stores it as the permit. notified first tries to take the
 * permit. Failing that, it goes through take_or_wait, which checks the permit again under the lock
 * before queuing a waiter.
 */
#include "hub-core/runtime/notify.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <variant>

#include "hub-core/runtime/detail/wait_queue.hpp"

namespace hub_core::runtime {

namespace detail {

class NotifyState : public WaitQueue<std::monostate> {
 public:
  bool take_permit() {
    std::lock_guard lock(mutex);
    // exchange reads and clears the permit in one step, so only one caller can consume a stored
    // signal.
    return std::exchange(permit_, false);
  }

  template <typename Handler>
  void take_or_wait(Handler&& handler) {
    auto waiter = make_waiter(std::forward<Handler>(handler));
    std::unique_lock lock(mutex);
    // Checked again under the lock, because a notify may have set the permit after take_permit saw
    // none.
    if (std::exchange(permit_, false)) {
      lock.unlock();
      complete(std::move(waiter), {}, {});
      return;
    }
    enqueue(waiter);
  }

  void notify() {
    std::unique_lock lock(mutex);
    // The oldest waiter is woken first, since pop_front takes the front of the queue.
    if (auto waiter = pop_front()) {
      lock.unlock();
      complete(std::move(waiter), {}, {});
      return;
    }
    // Setting an already true flag changes nothing, so signals given while nobody waits collapse
    // into one.
    permit_ = true;
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex);
    return waiter_count();
  }

 private:
  bool permit_ = false;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() {
  state_->notify();
}

boost::asio::awaitable<void> Notify::notified() {
  if (state_->take_permit()) co_return;
  auto initiation = [state = state_](auto handler) { state->take_or_wait(std::move(handler)); };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                       detail::WaitQueue<std::monostate>::Signature>(
      std::move(initiation), boost::asio::use_awaitable);
}

std::size_t Notify::waiting() const {
  return state_->waiting();
}

}  // namespace hub_core::runtime
