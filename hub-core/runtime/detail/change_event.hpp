// A version counter that coroutines can wait on: the wake-up under the watch
// channel and the task handle. `publish` moves the version on and wakes every
// waiter; `close` says no version will follow.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace hub_core::runtime::detail {

class ChangeEventState;

class ChangeEvent {
 public:
  ChangeEvent();

  std::uint64_t version() const;
  bool closed() const;
  void publish();
  void close();

  // True once the version is past `seen`; false when the event is closed
  // without one. Cancellation throws `operation_aborted`.
  boost::asio::awaitable<bool> wait_past(std::uint64_t seen) const;

 private:
  std::shared_ptr<ChangeEventState> state_;
};

}  // namespace hub_core::runtime::detail
