/*
 * Opens lan.db's action journal and keeps it in shape: it raises the schema by versioned steps,
 * prunes old bodies and tokens, and keeps the per-state action counts in memory. The open creates
 * the folder, migrates, wraps the connection in an ActionJournal, prunes once and counts the table
 * once. After that, writes stage their per-state changes with stage_count, and the write frame
 * applies them only on commit, so action_counts never runs SQL.
 */
#include "hub-core/lan/store/action_journal.hpp"

#include <system_error>

#include "hub-core/json/enum.hpp"
#include "hub-core/lan/store/action_journal_statements.hpp"
#include "hub-core/util/durable_folder.hpp"

namespace hub_core::lan {
namespace {

namespace fs = std::filesystem;
using detail::database_failure;

// Each step is one batch, so an interrupted one leaves the file at the
// version before it.
constexpr std::string_view schema_step_1 =
    "BEGIN;\n"
    "CREATE TABLE IF NOT EXISTS device_tokens (\n"
    "device_id TEXT NOT NULL,\n"
    "token_hash TEXT NOT NULL,\n"
    "token_sealed BLOB NOT NULL,\n"
    "first_seen_ms INTEGER NOT NULL,\n"
    "last_seen_ms INTEGER NOT NULL,\n"
    "PRIMARY KEY (device_id, token_hash)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS actions (\n"
    "id TEXT PRIMARY KEY,\n"
    "device_id TEXT NOT NULL,\n"
    "till_id TEXT NOT NULL,\n"
    "assignment_version INTEGER NOT NULL,\n"
    "sequence INTEGER NOT NULL,\n"
    "action_type TEXT NOT NULL,\n"
    "fingerprint TEXT NOT NULL,\n"
    "token_hash TEXT NOT NULL,\n"
    "state TEXT NOT NULL,\n"
    "body TEXT,\n"
    "outcome TEXT,\n"
    "error_code TEXT,\n"
    "received_ms INTEGER NOT NULL,\n"
    "updated_ms INTEGER NOT NULL,\n"
    "outcome_ms INTEGER\n"
    ");\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS actions_device_sequence\n"
    "ON actions(device_id, sequence);\n"
    "CREATE INDEX IF NOT EXISTS actions_state\n"
    "ON actions(state, device_id, sequence);\n"
    // Partial: the prune looks only at settled rows that still hold a body.
    "CREATE INDEX IF NOT EXISTS actions_outcome_ms\n"
    "ON actions(outcome_ms) WHERE body IS NOT NULL AND outcome_ms IS NOT NULL;\n"
    "PRAGMA user_version = 1;\n"
    "COMMIT;";

// Version 2 adds the device allowlist, whose CHECK limits kind to till or kitchen, plus an index
// on token_hash.
constexpr std::string_view schema_step_2 =
    "BEGIN;\n"
    "CREATE TABLE IF NOT EXISTS allowed_devices (\n"
    "device_id TEXT PRIMARY KEY,\n"
    "kind TEXT NOT NULL CHECK (kind IN ('till', 'kitchen')),\n"
    "token_hash TEXT NOT NULL,\n"
    "synced_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS allowed_devices_token_hash\n"
    "ON allowed_devices(token_hash);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT;";

// Gives each state's field in ActionCounts. The return after the switch is reached only by a value
// outside the four enumerators, which then lands on on_hub.
std::uint64_t* count_of(model::ActionCounts& counts, model::ActionState state) {
  switch (state) {
    case model::ActionState::OnHub: return &counts.on_hub;
    case model::ActionState::Relayed: return &counts.relayed;
    case model::ActionState::Refused: return &counts.refused;
    case model::ActionState::Conflict: return &counts.conflict;
  }
  return &counts.on_hub;
}

// The one scan of the table per open, by the state index.
std::expected<model::ActionCounts, ActionJournalError> count_rows_by_state(store::Connection& connection) {
  // Yields one row per distinct state text; a state with no rows keeps the zero of the default
  // ActionCounts.
  auto statement = detail::bound_statement(connection, "SELECT state, COUNT(*) FROM actions GROUP BY state");
  if (!statement) return std::unexpected(std::move(statement.error()));
  model::ActionCounts counts;
  for (;;) {
    auto row = statement->step();
    if (!row) return database_failure(std::move(row.error()));
    // An empty row marks the end of the results and ends the scan with the counts gathered.
    if (!*row) return counts;
    auto text = statement->read_text(0);
    if (!text) return database_failure(std::move(text.error()));
    // An unknown state text turns the whole count into a Corrupt error rather than being skipped.
    auto state = parse_action_state(*text);
    if (!state) return std::unexpected(std::move(state.error()));
    auto count = statement->read_int64(1);
    if (!count) return database_failure(std::move(count.error()));
    *count_of(counts, *state) = *count < 1 ? 0 : static_cast<std::uint64_t>(*count);
  }
}

// Works from user_version: 0 on a new file runs both steps, 1 runs only step 2, and 2 or more runs
// neither, so a later version is left untouched.
store::SqlResult<store::Connection> open_connection(const fs::path& path) {
  auto connection = store::open_store(path);
  if (!connection) return connection;
  auto version = connection->user_version();
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < 1) {
    if (auto r = connection->execute_script(schema_step_1); !r) return std::unexpected(std::move(r.error()));
  }
  if (*version <= 1) {
    if (auto r = connection->execute_script(schema_step_2); !r) return std::unexpected(std::move(r.error()));
  }
  return connection;
}

}  // namespace

// The counts sit behind a unique_ptr because std::mutex can be neither copied nor moved. This
// keeps ActionJournal movable, which the open needs in order to return it by value.
ActionJournal::ActionJournal(ClockHandle clock, std::int64_t retention_ms,
                             std::shared_ptr<const platform::SecretSealer> sealer,
                             store::Connection connection)
    : clock_(std::move(clock)),
      retention_ms_(retention_ms),
      sealer_(std::move(sealer)),
      connection_(std::move(connection)),
      kept_(std::make_unique<KeptCounts>()) {}

// staged_ has one slot per state, indexed by the enumerator's value, and a negative number records
// rows that left that state.
void ActionJournal::stage_count(model::ActionState state, std::int64_t rows) {
  staged_[static_cast<std::size_t>(state)] += rows;
}

// Called by the write frame after a commit. If the count at open failed, counts holds that error
// and nothing is applied. Each kept count plus its staged change is floored at 0, so kept 3 with
// staged -5 gives 0 rather than a wrapped value. staged_ is then cleared for the next write.
void ActionJournal::apply_staged_counts() {
  std::lock_guard lock(kept_->mutex);
  if (!kept_->counts) return;
  model::ActionCounts& counts = *kept_->counts;
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    std::uint64_t& count = *count_of(counts, static_cast<model::ActionState>(i));
    const std::int64_t next = static_cast<std::int64_t>(count) + staged_[i];
    count = next < 0 ? 0 : static_cast<std::uint64_t>(next);
  }
  staged_ = {};
}

std::expected<model::ActionCounts, ActionJournalError> ActionJournal::action_counts() const {
  // A poisoned connection answers LockPoisoned even though the kept counts could still be read.
  if (connection_.poisoned())
    return std::unexpected(journal_error_of(ActionJournalError::Kind::LockPoisoned));
  std::lock_guard lock(kept_->mutex);
  // Hands back a copy, value or error, taken under the counts' own mutex and never the
  // connection's lock.
  return kept_->counts;
}

void ActionJournal::seed_action_counts() {
  // The count runs under the connection's lock, and only storing the result takes the counts
  // mutex. A failure is kept as the counts' error from then on.
  auto counted = read<model::ActionCounts>(count_rows_by_state);
  std::lock_guard lock(kept_->mutex);
  kept_->counts = std::move(counted);
}

std::expected<ActionJournal, ActionJournalError> open_action_journal_with(
    const fs::path& path, ClockHandle clock, std::int64_t retention_ms,
    std::shared_ptr<const platform::SecretSealer> sealer) {
  // A bare file name has an empty parent, so no folder is made; otherwise the missing folders are
  // created before SQLite opens the file.
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    if (auto made = create_private_folders(folder); !made)
      return std::unexpected(journal_io_error(made.error().message()));
  }
  auto connection = open_connection(path);
  if (!connection) return database_failure(std::move(connection.error()));
  ActionJournal journal(std::move(clock), retention_ms, std::move(sealer), std::move(*connection));
  // A failed prune fails the whole open. A failed count does not: it stays as the counts' error.
  // Pruning changes no states, and seed_action_counts then replaces whatever the counts held.
  if (auto pruned = prune_action_journal(journal); !pruned) return std::unexpected(std::move(pruned.error()));
  journal.seed_action_counts();
  return journal;
}

std::expected<std::uint64_t, ActionJournalError> prune_action_journal(ActionJournal& journal) {
  const std::int64_t retention_ms = journal.retention_ms();
  return journal.write<std::uint64_t>(
      [&](store::Connection& connection,
          std::int64_t now) -> std::expected<std::uint64_t, ActionJournalError> {
        // Both statements use the one now the write frame read before its transaction, so they
        // share a single cutoff.
        const std::int64_t cutoff = retention_cutoff_ms(now, retention_ms);
        // Settled rows (any state but on_hub) whose outcome is older than the cutoff lose body and
        // outcome but keep the row, its state and its error code. That leaves the per-state counts
        // and the device-sequence index as they were. The WHERE matches the partial index on
        // outcome_ms.
        auto cleared = detail::execute(connection,
                                       "UPDATE actions SET body = NULL, outcome = NULL\n"
                                       "WHERE body IS NOT NULL AND state <> 'on_hub'\n"
                                       "AND outcome_ms IS NOT NULL AND outcome_ms < ?1",
                                       cutoff);
        if (!cleared) return std::unexpected(std::move(cleared.error()));
        // A token stays while an action waiting for the relay still needs it.
        auto forgotten = detail::execute(connection,
                                         "DELETE FROM device_tokens\n"
                                         "WHERE last_seen_ms < ?1\n"
                                         "AND NOT EXISTS (\n"
                                         "SELECT 1 FROM actions\n"
                                         "WHERE actions.device_id = device_tokens.device_id\n"
                                         "AND actions.token_hash = device_tokens.token_hash\n"
                                         "AND actions.state = 'on_hub')",
                                         cutoff);
        if (!forgotten) return std::unexpected(std::move(forgotten.error()));
        // Only cleared actions are counted, not deleted tokens. Both statements share one
        // transaction, so either both take effect or neither does.
        return static_cast<std::uint64_t>(*cleared);
      });
}

std::expected<model::ActionState, ActionJournalError> parse_action_state(std::string_view text) {
  // The text must match exactly, case included; anything else becomes Corrupt and names the text.
  if (auto state = json::enum_index<model::ActionState>(text)) return *state;
  return std::unexpected(journal_corrupt_error("state " + std::string(text)));
}

}  // namespace hub_core::lan
