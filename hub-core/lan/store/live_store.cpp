/*
 * Keeps one latest snapshot per till in its own SQLite file and drops those received before a
 * retention window. open_live_store makes the folder, opens the file, applies the schema when
 * user_version is below live_schema_version and prunes. If that reports a corrupt file, it moves
 * the file aside and opens a new one. Each write runs in an immediate transaction with a callback
 * told whether it committed, and the in-memory kept_ map changes only on commit, so it follows the
 * committed table. load_live_snapshots reads the window from the file, while live_capture_times
 * counts from kept_ alone.
 */
#include "hub-core/lan/store/live_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "hub-core/json/writer.hpp"
#include "hub-core/store/damaged_file.hpp"
#include "hub-core/util/durable_folder.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

namespace fs = std::filesystem;
using store::Connection;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::live");
  return logger;
}

// Creates the table keyed by till id, with an index on received_at_ms for the window's delete and
// read, and sets user_version in the same transaction. IF NOT EXISTS lets the batch run again over
// existing tables.
constexpr std::string_view schema_batch =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS till_snapshots ("
    "till_id TEXT PRIMARY KEY,"
    "device_id TEXT NOT NULL,"
    "till_name TEXT NOT NULL,"
    "captured_at TEXT NOT NULL,"
    "captured_at_ms INTEGER NOT NULL,"
    "received_at_ms INTEGER NOT NULL,"
    "payload TEXT NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS till_snapshots_received_at_ms "
    "ON till_snapshots(received_at_ms);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

// ?1 is the window's cut-off; rows received before it are expired.
constexpr std::string_view delete_expired_sql = "DELETE FROM till_snapshots WHERE received_at_ms < ?1";

// One row per till: a later snapshot for the same till replaces every column of the earlier one.
constexpr std::string_view upsert_sql =
    "INSERT INTO till_snapshots "
    "(till_id, device_id, till_name, captured_at, captured_at_ms, received_at_ms, payload) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(till_id) DO UPDATE SET "
    "device_id = excluded.device_id, "
    "till_name = excluded.till_name, "
    "captured_at = excluded.captured_at, "
    "captured_at_ms = excluded.captured_at_ms, "
    "received_at_ms = excluded.received_at_ms, "
    "payload = excluded.payload";

// Rows in the window, ordered by name ignoring ASCII case, with the till id breaking ties between
// equal names.
constexpr std::string_view load_sql =
    "SELECT till_id, till_name, captured_at, captured_at_ms, payload "
    "FROM till_snapshots "
    "WHERE received_at_ms >= ?1 "
    "ORDER BY till_name COLLATE NOCASE, till_id";

constexpr std::string_view kept_rows_sql =
    "SELECT till_id, device_id, captured_at_ms, received_at_ms FROM till_snapshots";

// ?1 is a JSON array of device ids, and rows of any device not in it are deleted; an empty array
// deletes every row.
constexpr std::string_view drop_devices_sql =
    "DELETE FROM till_snapshots WHERE device_id NOT IN (SELECT value FROM json_each(?1))";

std::unexpected<LiveStoreError> database(store::SqliteError error) {
  return std::unexpected(LiveStoreError::of_database(std::move(error)));
}

// Runs one statement prepared afresh (the writing statements are not cached).
template <typename... Args>
store::SqlResult<void> execute(Connection& connection, std::string_view sql, const Args&... args) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->execute();
}

// Builds the in-memory copy of the whole table, keyed by till id, with the device and both times
// each row needs for counting.
LiveResult<std::map<std::string, LiveStore::KeptRow>> read_kept_rows(Connection& connection) {
  auto stmt = connection.prepare(kept_rows_sql);
  if (!stmt) return database(std::move(stmt.error()));
  std::map<std::string, LiveStore::KeptRow> rows;
  while (true) {
    auto has_row = stmt->step();
    if (!has_row) return database(std::move(has_row.error()));
    if (!*has_row) return rows;
    auto till_id = stmt->read_text(0);
    auto device_id = stmt->read_text(1);
    auto captured_at_ms = stmt->read_int64(2);
    auto received_at_ms = stmt->read_int64(3);
    // All four columns are read before any is checked, and the first failing one's error is
    // returned.
    for (auto* column : {&till_id, &device_id}) {
      if (!*column) return database(std::move(column->error()));
    }
    for (auto* column : {&captured_at_ms, &received_at_ms}) {
      if (!*column) return database(std::move(column->error()));
    }
    rows.insert_or_assign(std::move(*till_id),
                          LiveStore::KeptRow{std::move(*device_id), *captured_at_ms, *received_at_ms});
  }
}

// The open, the schema and the first prune. Until the prune has read the
// table, closing must not checkpoint: SQLite would delete the -wal of a file
// that then turns out damaged.
LiveResult<LiveStoreHandle> open_and_prune(const fs::path& path, const ClockHandle& clock,
                                           const LiveStoreSettings& settings) {
  auto connection = Connection::open(path);
  if (!connection) return database(std::move(connection.error()));
  if (auto r = connection->set_checkpoint_on_close(false); !r) return database(std::move(r.error()));
  if (auto r = connection->apply_store_settings(); !r) return database(std::move(r.error()));
  auto version = connection->user_version();
  if (!version) return database(std::move(version.error()));
  // Only a file below the current version gets the schema batch; existing tables and their rows
  // stay.
  if (*version < live_schema_version) {
    if (auto r = connection->execute_script(schema_batch); !r) return database(std::move(r.error()));
  }
  auto live = std::make_shared<LiveStore>(clock, settings, std::move(*connection));
  // The prune is the first statement to read the table, so a damaged file surfaces here as a
  // corrupt database error that open_live_store can act on.
  if (auto pruned = prune_live_store(*live); !pruned) return std::unexpected(std::move(pruned.error()));
  // Loads the kept rows under the read lock, and turns checkpointing on close back on only after
  // the table has been read in full.
  auto kept = live->connection().read<void>([&](Connection& conn) -> LiveResult<void> {
    auto rows = read_kept_rows(conn);
    if (!rows) return std::unexpected(std::move(rows.error()));
    live->keep_rows(std::move(*rows));
    if (auto r = conn.set_checkpoint_on_close(true); !r) return database(std::move(r.error()));
    return {};
  });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return live;
}

// Runs one of the two cached reads with ?1 = the window's cut-off at `now`,
// under the lock, handing each row to `on_row` until one fails.
template <typename OnRow>
LiveResult<void> rows_in_window(LiveStore& store, std::int64_t now, std::string_view sql, OnRow&& on_row) {
  return store.connection().read<void>([&](Connection& conn) -> LiveResult<void> {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return database(std::move(stmt.error()));
    // The cut-off is window_ms before now, so only rows received since then are stepped through.
    if (auto r = stmt->bind(1, store.cutoff_ms(now)); !r) return database(std::move(r.error()));
    while (true) {
      auto has_row = stmt->step();
      if (!has_row) return database(std::move(has_row.error()));
      if (!*has_row) return {};
      // A failing row stops the stepping and its error becomes the result of the whole read.
      if (auto r = on_row(*stmt); !r) return r;
    }
  });
}

// One deleting statement in its own transaction, `forget` for the kept rows
// once it committed; gives how many rows went.
template <typename Arg, typename Forget>
LiveResult<std::uint64_t> delete_rows(LiveStore& store, std::string_view sql, const Arg& arg,
                                      Forget&& forget) {
  auto remove = [&](Connection& connection) -> LiveResult<std::uint64_t> {
    if (auto r = execute(connection, sql, arg); !r) return database(std::move(r.error()));
    // The change count is taken inside the transaction right after the statement, so it counts
    // only this delete.
    return static_cast<std::uint64_t>(connection.changes());
  };
  // forget runs only after a successful commit, so a rolled-back delete leaves the in-memory rows
  // as they were.
  auto on_end = [&](bool committed) {
    if (committed) forget();
  };
  return store.connection().write<std::uint64_t>(store::TransactionMode::Immediate, remove, on_end);
}

// Only a database error that reports corruption leads to moving the file aside; I/O and other
// errors are returned as they are.
bool is_damaged_file(const LiveStoreError& error) {
  return error.kind == LiveStoreError::Kind::Database && error.database.is_corrupt();
}

}  // namespace

LiveStore::LiveStore(ClockHandle clock, LiveStoreSettings settings, store::Connection connection)
    : clock_(std::move(clock)), settings_(settings), connection_(std::move(connection)) {}

// Fresh when the age (now minus capture) is at most fresh_ms and the lead of a till clock ahead of
// the hub (capture minus now) is at most skew_ms. For example, with fresh_ms 60000, skew_ms 5000
// and now 100000: a capture at 45000 (age 55000) is fresh, one at 106000 (lead 6000) is not.
bool LiveStore::is_fresh(std::int64_t captured_at_ms, std::int64_t now_ms) const {
  // The same saturating difference as a cut-off: the age, and the lead.
  return retention_cutoff_ms(now_ms, captured_at_ms) <= settings_.fresh_ms &&
         retention_cutoff_ms(captured_at_ms, now_ms) <= settings_.skew_ms;
}

// The start of the retention window: window_ms before now_ms.
std::int64_t LiveStore::cutoff_ms(std::int64_t now_ms) const {
  return retention_cutoff_ms(now_ms, settings_.window_ms);
}

// Replaces the whole copy; called with the rows read after the opening prune.
void LiveStore::keep_rows(std::map<std::string, KeptRow> rows) {
  std::lock_guard lock(kept_mutex_);
  kept_ = std::move(rows);
}

// Called only after a committed upsert, with now as the row's received time.
void LiveStore::keep_row(const std::string& till_id, KeptRow row) {
  std::lock_guard lock(kept_mutex_);
  kept_.insert_or_assign(till_id, std::move(row));
}

void LiveStore::forget_rows_before(std::int64_t cutoff) {
  std::lock_guard lock(kept_mutex_);
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.received_at_ms < cutoff; });
}

// Mirrors the SQL's NOT IN over the same list: a device missing from device_ids loses every one of
// its till rows.
void LiveStore::forget_devices_except(const std::vector<std::string>& device_ids) {
  std::lock_guard lock(kept_mutex_);
  std::erase_if(kept_, [&](const auto& entry) {
    return std::find(device_ids.begin(), device_ids.end(), entry.second.device_id) == device_ids.end();
  });
}

// Counts from the in-memory rows, not the file: each row received within the window is a reporting
// till, and it adds one to fresh_count when is_fresh holds for its capture time.
model::LiveCounts LiveStore::kept_counts(std::int64_t now) const {
  const std::int64_t cutoff = cutoff_ms(now);
  model::LiveCounts counts;
  std::lock_guard lock(kept_mutex_);
  for (const auto& [till_id, row] : kept_) {
    if (row.received_at_ms < cutoff) continue;
    ++counts.tills_reporting;
    counts.fresh_count += is_fresh(row.captured_at_ms, now);
  }
  return counts;
}

LiveResult<LiveStoreHandle> open_live_store(const fs::path& path, ClockHandle clock,
                                            LiveStoreSettings settings) {
  // A bare file name has no parent folder, so none is created.
  if (const fs::path folder = path.parent_path(); !folder.empty()) {
    if (auto made = create_private_folders(folder); !made)
      return std::unexpected(LiveStoreError::io(made.error().message()));
  }
  auto opened = open_and_prune(path, clock, settings);
  // Success, or any failure other than a corrupt file, is returned unchanged.
  if (opened || !is_damaged_file(opened.error())) return opened;

  // The connection is closed by now, so the file can move.
  auto moved = store::move_damaged_files_aside(path, clock->now_ms(), log(), "live store");
  if (!moved) {
    return std::unexpected(LiveStoreError::io(
        fmt::format("could not move {} aside: {}", moved.error().from.string(), moved.error().message)));
  }
  log().warn("live store file is damaged; moved it aside and started a new one",
             {logging::field("moved_to", moved->string()),
              logging::field("error", opened.error().database.message)});
  // The second open is not retried again: any failure it reports is returned as it is.
  return open_and_prune(path, clock, settings);
}

// Deletes rows received before the cut-off at the current clock, then drops the same rows from the
// in-memory copy using the same cut-off.
LiveResult<std::uint64_t> prune_live_store(LiveStore& store) {
  const std::int64_t cutoff = store.cutoff_ms(store.clock()->now_ms());
  return delete_rows(store, delete_expired_sql, cutoff, [&] { store.forget_rows_before(cutoff); });
}

LiveResult<StoredSnapshotSummary> store_till_snapshot(LiveStore& store, const std::string& device_id,
                                                      TillSnapshot snapshot) {
  const std::int64_t now = store.clock()->now_ms();
  const std::int64_t cutoff = store.cutoff_ms(now);
  // The summary is built before the open orders are moved into the payload, and its freshness
  // compares the capture time with now.
  StoredSnapshotSummary summary{snapshot.till_id, snapshot.captured_at, format_utc_ms(now),
                                snapshot.open_orders.size(), store.is_fresh(snapshot.captured_at_ms, now)};
  const std::string payload = model::stored_payload_text(
      model::StoredPayload{std::move(snapshot.open_orders), std::move(snapshot.open_shift)});

  // The upsert and the expiry delete share one transaction, so storing a snapshot also prunes, and
  // a failure in either leaves both undone.
  auto put = [&](Connection& connection) -> LiveResult<void> {
    if (auto r = execute(connection, upsert_sql, snapshot.till_id, device_id, snapshot.till_name,
                         snapshot.captured_at, snapshot.captured_at_ms, now, payload);
        !r) {
      return database(std::move(r.error()));
    }
    if (auto r = execute(connection, delete_expired_sql, cutoff); !r) return database(std::move(r.error()));
    return {};
  };
  // Updates the in-memory copy in the same order as the SQL: this till's row first, then the prune
  // with the same cut-off.
  auto on_end = [&](bool committed) {
    if (!committed) return;
    store.keep_row(snapshot.till_id, LiveStore::KeptRow{device_id, snapshot.captured_at_ms, now});
    store.forget_rows_before(cutoff);
  };
  auto stored = store.connection().write<void>(store::TransactionMode::Immediate, put, on_end);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return summary;
}

LiveResult<model::BranchLiveView> load_live_snapshots(LiveStore& store) {
  const std::int64_t now = store.clock()->now_ms();
  model::BranchLiveView view;
  view.generated_at = format_utc_ms(now);
  // A stored payload that fails to parse is reported as corrupt rather than as a database error,
  // and it fails the whole load.
  auto read = rows_in_window(store, now, load_sql, [&](const store::Statement& row) -> LiveResult<void> {
    auto till_id = row.read_text(0);
    auto till_name = row.read_text(1);
    auto captured_at = row.read_text(2);
    auto captured_at_ms = row.read_int64(3);
    auto payload_text = row.read_text(4);
    for (auto* column : {&till_id, &till_name, &captured_at, &payload_text}) {
      if (!*column) return database(std::move(column->error()));
    }
    if (!captured_at_ms) return database(std::move(captured_at_ms.error()));
    auto payload = model::read_stored_payload(*payload_text);
    if (!payload) return std::unexpected(LiveStoreError::corrupt(payload.error().text()));
    view.tills.push_back(model::LiveTillView{std::move(*till_id), std::move(*till_name),
                                             std::move(*captured_at), store.is_fresh(*captured_at_ms, now),
                                             std::move(payload->open_orders),
                                             std::move(payload->open_shift)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return view;
}

LiveResult<model::LiveCounts> live_capture_times(LiveStore& store) {
  const std::int64_t now = store.clock()->now_ms();
  // The counts come from the in-memory rows without going through the connection, so a poisoned
  // lock is checked first and reported instead of counts.
  if (store.connection().poisoned()) return std::unexpected(LiveStoreError::lock_poisoned());
  return store.kept_counts(now);
}

LiveResult<std::uint64_t> drop_snapshots_of_removed_devices(LiveStore& store,
                                                            const std::vector<std::string>& device_ids) {
  // The ids are written as one JSON string list, so they bind as ?1 for json_each.
  std::string list;
  json::write_string_list(list, device_ids);
  return delete_rows(store, drop_devices_sql, list, [&] { store.forget_devices_except(device_ids); });
}

}  // namespace hub_core::lan
