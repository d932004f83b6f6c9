// A store's one connection behind one poisoning lock, and the two frames
// every operation of hub.db, lan.db and live.db runs in: `read` (the body
// under the lock) and `write` (the body inside one transaction, committed
// when it succeeds and rolled back otherwise).
//
// The store names its own errors through `Errors`:
//   using Error = ...;                                  the store's error type
//   static Error lock_poisoned();
//   static Error database(SqliteError);
//   static Error abnormal_end(const std::exception*);   optional, see below
// A body that ends by an exception poisons the lock for good, rolling its
// transaction back on the way out; every later operation then gets
// `lock_poisoned()`. Without `abnormal_end` the exception goes on to the
// caller; with it, it ends here as that error (null for a non-standard one).
//
// Any thread may call; operations are serialised. Blocking code only: never
// hold the lock across a coroutine suspension.
#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <memory>
#include <utility>

#include "hub-core/runtime/poison_mutex.hpp"
#include "hub-core/store/connection.hpp"

namespace hub_core::store {

template <typename Errors>
class GuardedConnection {
 public:
  using Error = typename Errors::Error;
  template <typename T>
  using Result = std::expected<T, Error>;

  explicit GuardedConnection(Connection connection)
      : lock_(std::make_unique<runtime::PoisonMutex<Connection>>(std::move(connection))) {}

  // `body(connection)` under the lock, without a transaction.
  template <typename T, typename Body>
  Result<T> read(Body&& body) {
    return guarded<T>([&](Connection& connection) -> Result<T> { return body(connection); });
  }

  // `body(connection)`, or `body(connection, transaction)` for one that may
  // end the transaction itself, inside a transaction of `mode`. It commits
  // when the body succeeds and left the transaction open; `on_end(committed)`
  // then runs, still under the lock, for what follows only a commit.
  // One plain transaction and no savepoint: SQLite 3.40 loses committed
  // frames after ROLLBACK TO in a transaction that spilled pages.
  template <typename T, typename Body, typename OnEnd>
  Result<T> write(TransactionMode mode, Body&& body, OnEnd&& on_end) {
    return guarded<T>([&](Connection& connection) -> Result<T> {
      auto transaction = connection.begin(mode);
      if (!transaction) return std::unexpected(Errors::database(std::move(transaction.error())));
      Result<T> result = [&]() -> Result<T> {
        if constexpr (std::invocable<Body&, Connection&, Transaction&>) {
          return body(connection, *transaction);
        } else {
          return body(connection);
        }
      }();
      bool committed = false;
      if (result && transaction->open()) {
        if (auto done = transaction->commit(); done) {
          committed = true;
        } else {
          result = std::unexpected(Errors::database(std::move(done.error())));
        }
      }
      transaction->rollback();
      on_end(committed);
      return result;
    });
  }

  template <typename T, typename Body>
  Result<T> write(TransactionMode mode, Body&& body) {
    return write<T>(mode, std::forward<Body>(body), [](bool) {});
  }

  bool poisoned() const { return lock_->poisoned(); }

 private:
  template <typename T, typename Run>
  Result<T> guarded(Run&& run) {
    if constexpr (requires(const std::exception* e) { Errors::abnormal_end(e); }) {
      try {
        return locked<T>(run);
      } catch (const std::exception& e) {
        return std::unexpected(Errors::abnormal_end(&e));
      } catch (...) {
        return std::unexpected(Errors::abnormal_end(nullptr));
      }
    } else {
      return locked<T>(run);
    }
  }

  template <typename T, typename Run>
  Result<T> locked(Run& run) {
    auto guard = lock_->lock();
    if (!guard) return std::unexpected(Errors::lock_poisoned());
    return run(**guard);
  }

  // Behind a pointer so that the store can move; the lock itself cannot.
  std::unique_ptr<runtime::PoisonMutex<Connection>> lock_;
};

}  // namespace hub_core::store
