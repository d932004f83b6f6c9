// A counting semaphore for coroutines: the connection-permit counter of a
// listener and, with one permit, the FIFO async mutex.
//
// `acquire` suspends the calling coroutine (never its thread) until a permit is
// free; waiters are served strictly first come, first served, and a released
// permit goes straight to the oldest waiter. A `Permit` gives its permit back
// when destroyed, also when it is dropped unused because its wait lost a race.
// Any thread may call any member; a waiting `acquire` that is cancelled leaves
// the queue and takes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace hub_core::runtime {

namespace detail {
class PermitState;
}

// One held permit; empty after a move or when default-made.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

  bool held() const { return state_ != nullptr; }
  explicit operator bool() const { return held(); }
  // Gives the permit back now.
  void release();

 private:
  friend class detail::PermitState;
  explicit Permit(std::shared_ptr<detail::PermitState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PermitState> state_;
};

class PermitCounter {
 public:
  explicit PermitCounter(std::size_t permits);
  PermitCounter(const PermitCounter&) = delete;
  PermitCounter& operator=(const PermitCounter&) = delete;

  // Waits for a permit. Cancellation throws `operation_aborted` and takes none.
  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free and nobody is queued before us.
  std::optional<Permit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::PermitState> state_;
};

}  // namespace hub_core::runtime
