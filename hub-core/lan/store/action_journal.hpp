// The action journal: the actions the branch's tills post over the LAN, the
// devices the cloud allows to post them, and the device tokens seen with
// them, in the SQLite file lan.db.
//
// Opened once at LAN start and shared by reference count. Every operation
// blocks on SQLite and runs on the calling thread: call it from the blocking
// pool, never from an io thread. One connection behind one lock serialises
// all operations, each with its whole transaction, so no two interleave. An
// operation that ends by an exception (a sealer that throws) lets it reach
// its caller and poisons the lock: every later call gives LockPoisoned until
// the hub core restarts. The counts per state are the exception: kept in
// memory by the transactions that change them, they are read without SQL.
//
// The operations on the rows live beside this file: device_auth.hpp (the
// allowlist, authorisation, append) and action_journal_relay.hpp (relay batches,
// outcomes, counts, status).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "hub-core/lan/store/action_journal_error.hpp"
#include "hub-core/model/enums.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/store/guarded_connection.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::lan {

inline constexpr std::int64_t action_journal_schema_version = 2;

// lan.db's errors for the guarded connection; an exception goes on to the
// caller.
struct ActionJournalErrors {
  using Error = ActionJournalError;
  static ActionJournalError lock_poisoned() {
    return journal_error_of(ActionJournalError::Kind::LockPoisoned);
  }
  static ActionJournalError database(store::SqliteError error) {
    return journal_database_error(std::move(error));
  }
};

class ActionJournal {
 public:
  ActionJournal(ClockHandle clock, std::int64_t retention_ms,
                std::shared_ptr<const platform::SecretSealer> sealer, store::Connection connection);

  std::int64_t retention_ms() const { return retention_ms_; }
  // Device tokens are kept sealed with it.
  const platform::SecretSealer& sealer() const { return *sealer_; }

  // The frame of a reading operation: `body(connection)` under the lock,
  // without a transaction.
  template <typename T, typename Body>
  std::expected<T, ActionJournalError> read(Body&& body) {
    return connection_.read<T>(std::forward<Body>(body));
  }

  // The frame of a writing operation: now from the clock, then the lock and
  // BEGIN IMMEDIATE, `body(connection, now)`, and COMMIT when it succeeded.
  // Any failure, and any exception, rolls the whole transaction back, and
  // with it what the body staged for the counts.
  template <typename T, typename Body>
  std::expected<T, ActionJournalError> write(Body&& body) {
    const std::int64_t now = clock_->now_ms();
    auto run = [&](store::Connection& connection) -> std::expected<T, ActionJournalError> {
      staged_ = {};
      return body(connection, now);
    };
    auto on_end = [&](bool committed) {
      if (committed) apply_staged_counts();
    };
    return connection_.write<T>(store::TransactionMode::Immediate, run, on_end);
  }

  // Inside a write's body: `rows` actions of its transaction entered `state`
  // (left it, when negative). The counts take it when the transaction commits.
  void stage_count(model::ActionState state, std::int64_t rows);

  // The actions per state as the committed transactions left them: counted
  // once at the open and kept by the writes since, so no call reads the
  // table. Cheap enough for an io thread. A count that failed at the open is
  // that error for good; a poisoned lock is LockPoisoned.
  std::expected<model::ActionCounts, ActionJournalError> action_counts() const;

  // Counts the table afresh into the kept counts; the open does it once.
  void seed_action_counts();

 private:
  void apply_staged_counts();

  // Kept apart from the connection's lock, so that readers of the counts
  // never wait for a transaction.
  struct KeptCounts {
    mutable std::mutex mutex;
    std::expected<model::ActionCounts, ActionJournalError> counts{model::ActionCounts{}};
  };

  ClockHandle clock_;
  std::int64_t retention_ms_;
  std::shared_ptr<const platform::SecretSealer> sealer_;
  store::GuardedConnection<ActionJournalErrors> connection_;
  // Under the connection's lock: the running write's changes per state.
  std::array<std::int64_t, 4> staged_{};
  std::unique_ptr<KeptCounts> kept_;
};

// How the LAN router state, the relay and the cloud poll hold the journal.
using ActionJournalHandle = std::shared_ptr<ActionJournal>;

// Creates the folder, opens or creates the file with the store settings,
// brings the schema to version 2 (a later version is left as it is),
// prunes once and counts the actions per state once.
std::expected<ActionJournal, ActionJournalError> open_action_journal_with(
    const std::filesystem::path& path, ClockHandle clock, std::int64_t retention_ms,
    std::shared_ptr<const platform::SecretSealer> sealer = platform::user_secret_sealer());

// Clears body and outcome of actions settled longer than the retention ago
// and forgets tokens unseen as long that no waiting action needs; gives the
// number of actions cleared.
std::expected<std::uint64_t, ActionJournalError> prune_action_journal(ActionJournal& journal);

// One of the four state texts, exactly; anything else is Corrupt "state {}".
std::expected<model::ActionState, ActionJournalError> parse_action_state(std::string_view text);

}  // namespace hub_core::lan
