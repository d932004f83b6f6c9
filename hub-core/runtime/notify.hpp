// A one-permit wake signal: `notify_one` wakes the oldest waiting coroutine
// or, when none waits, lets the next `notified` return at once. Signals given
// while nobody waits count as one. Any thread may signal or wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

namespace hub_core::runtime {

namespace detail {
class NotifyState;
}

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Cancellation throws `operation_aborted` and leaves a stored signal in place.
  boost::asio::awaitable<void> notified();

  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace hub_core::runtime
