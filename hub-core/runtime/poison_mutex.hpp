// A store's lock that remembers an operation which ended abnormally.
//
// `PoisonMutex<T>` guards a value (a database connection) with a plain mutex.
// When a guard is destroyed while an exception is unwinding through its
// holder, the mutex becomes poisoned for good: the data may be half-changed,
// so `lock` refuses from then on, while `lock_through` still grants access for
// readers that may look at possibly stale data. A returned error is not an
// abnormal end and poisons nothing. For blocking code only: never hold a guard
// across a coroutine suspension.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace hub_core::runtime {

struct LockPoisoned {};

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
        owner_->poisoned_.store(true);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  template <typename... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock; a poisoned lock is released at once and refused.
  std::expected<Guard, LockPoisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load()) return std::unexpected(LockPoisoned{});
    return guard;
  }

  // Waits for the lock and grants it whether poisoned or not.
  Guard lock_through() { return Guard(*this); }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace hub_core::runtime
