/*
 * Gives each key one AsyncMutex, made on its first request and shared with every later caller,
 * under a std::mutex held only for the look-up.
 */
#include "hub-core/runtime/async_mutex.hpp"

namespace hub_core::runtime {

std::shared_ptr<AsyncMutex> KeyedLocks::lock_for(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = locks_.try_emplace(std::string(key));
  if (inserted) it->second = std::make_shared<AsyncMutex>();
  return it->second;
}

std::size_t KeyedLocks::size() const {
  std::lock_guard lock(mutex_);
  return locks_.size();
}

}  // namespace hub_core::runtime
