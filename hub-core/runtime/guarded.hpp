// A record that any thread copies out whole or changes in place, such as the
// status records the health replies show. The lock is held only for the copy
// or the change, never across an await; readers do not wait for each other.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace hub_core::runtime {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  T snapshot() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void replace(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `change` on the record under the lock; `change` must not block.
  template <typename F>
  void update(F&& change) {
    std::unique_lock lock(mutex_);
    std::forward<F>(change)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace hub_core::runtime
