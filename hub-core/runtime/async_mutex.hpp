// The FIFO async mutex (one per printer, one per listener) and the map that
// gives each key its own mutex for the life of the map.
//
// Waiting for the mutex suspends the coroutine, not its thread; waiters get the
// mutex in the order they asked for it. The guard unlocks when destroyed, so a
// holder that ends abnormally, or a lock whose wait lost a race, frees it too.
// Any thread may use both classes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hub-core/runtime/permit_counter.hpp"

namespace hub_core::runtime {

using AsyncMutexGuard = Permit;

class AsyncMutex {
 public:
  AsyncMutex() : permits_(1) {}

  // Cancellation throws `operation_aborted` and leaves the mutex as it was.
  boost::asio::awaitable<AsyncMutexGuard> lock() { return permits_.acquire(); }
  std::optional<AsyncMutexGuard> try_lock() { return permits_.try_acquire(); }

  bool locked() const { return permits_.available() == 0; }
  std::size_t waiting() const { return permits_.waiting(); }

 private:
  PermitCounter permits_;
};

// Key text (compared byte for byte) to its shared mutex. An entry is made on
// first use and kept until the map goes; the map's own lock is held only for
// the look-up, never while anyone waits for a key's mutex.
class KeyedLocks {
 public:
  std::shared_ptr<AsyncMutex> lock_for(std::string_view key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<AsyncMutex>> locks_;
};

}  // namespace hub_core::runtime
