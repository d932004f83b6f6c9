// The live store: the latest snapshot of every till of the branch in the
// SQLite file live.db, one row per till, kept for a window after it was
// received and read back as the branch live view and the health counts.
//
// One `LiveStore` per hub-core start, made by `open_live_store` and shared by
// reference count. Every operation blocks on SQLite: call it from the
// blocking pool, never from an io thread (the counts excepted). Any thread may call any operation;
// one connection behind one poisoning mutex serialises them. An operation
// that ends by an exception while holding it poisons the store: every later
// call gives "LIVE_STORE_LOCK_POISONED" until the store is dropped. Nothing
// here logs except the start-up's repair of a damaged file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub-core/lan/store/live_store_error.hpp"
#include "hub-core/lan/store/till_snapshot.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/store/guarded_connection.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::lan {

inline constexpr std::int64_t live_schema_version = 1;

struct LiveStoreSettings {
  // Rows received longer ago are never read and are deleted at the open and
  // at every store.
  std::int64_t window_ms = 86'400'000;
  // A snapshot is fresh while it is at most this old ...
  std::int64_t fresh_ms = 60'000;
  // ... and at most this far ahead of the hub's clock.
  std::int64_t skew_ms = 300'000;
};

struct StoredSnapshotSummary {
  std::string till_id;
  std::string captured_at;  // as the till sent it
  std::string received_at;  // format_utc_ms of the store's clock
  std::uint64_t order_count = 0;
  bool fresh = false;

  bool operator==(const StoredSnapshotSummary&) const = default;
};

template <typename T>
using LiveResult = std::expected<T, LiveStoreError>;

// live.db's errors for the guarded connection; an exception goes on to the
// caller.
struct LiveStoreErrors {
  using Error = LiveStoreError;
  static LiveStoreError lock_poisoned() { return LiveStoreError::lock_poisoned(); }
  static LiveStoreError database(store::SqliteError error) {
    return LiveStoreError::of_database(std::move(error));
  }
};

class LiveStore {
 public:
  LiveStore(ClockHandle clock, LiveStoreSettings settings, store::Connection connection);
  LiveStore(const LiveStore&) = delete;
  LiveStore& operator=(const LiveStore&) = delete;

  const ClockHandle& clock() const { return clock_; }
  const LiveStoreSettings& settings() const { return settings_; }
  store::GuardedConnection<LiveStoreErrors>& connection() { return connection_; }

  // Both differences saturate; both bounds are inclusive.
  bool is_fresh(std::int64_t captured_at_ms, std::int64_t now_ms) const;
  // now − window, saturating.
  std::int64_t cutoff_ms(std::int64_t now_ms) const;

  // The times of every row as the committed writes left them, read once at
  // the open and changed by each write after its commit, so that the counts
  // need no SQL. Under their own lock, never held across a transaction.
  struct KeptRow {
    std::string device_id;
    std::int64_t captured_at_ms = 0;
    std::int64_t received_at_ms = 0;
  };
  void keep_rows(std::map<std::string, KeptRow> rows);
  void keep_row(const std::string& till_id, KeptRow row);
  void forget_rows_before(std::int64_t cutoff_ms);
  void forget_devices_except(const std::vector<std::string>& device_ids);
  model::LiveCounts kept_counts(std::int64_t now_ms) const;

 private:
  ClockHandle clock_;
  LiveStoreSettings settings_;
  store::GuardedConnection<LiveStoreErrors> connection_;
  mutable std::mutex kept_mutex_;
  std::map<std::string, KeptRow> kept_;  // by till id
};

using LiveStoreHandle = std::shared_ptr<LiveStore>;

// Creates the folder, opens the file (schema version 1 when it is below)
// and prunes it once. A file SQLite finds damaged on the way is moved aside
// with its -wal and -shm as "live.db.corrupt.{ms}" (one WARN naming it) and
// a new one is made: the store holds only a day's cache of snapshots, which
// the tills send again.
LiveResult<LiveStoreHandle> open_live_store(const std::filesystem::path& path, ClockHandle clock,
                                            LiveStoreSettings settings = {});

// Deletes the rows received before the window; gives how many went.
LiveResult<std::uint64_t> prune_live_store(LiveStore& store);

// Replaces the till's row and, in the same transaction, deletes every row
// received before the window.
LiveResult<StoredSnapshotSummary> store_till_snapshot(LiveStore& store, const std::string& device_id,
                                                      TillSnapshot snapshot);

// Every till received within the window, by name (ASCII letters folded) and
// then by till id. One unreadable payload fails the whole read.
LiveResult<model::BranchLiveView> load_live_snapshots(LiveStore& store);

// The tills within the window and the fresh ones among them, from the kept
// times: no SQL, cheap enough for an io thread.
LiveResult<model::LiveCounts> live_capture_times(LiveStore& store);

// Deletes the rows of every device not in `device_ids` (all rows for an
// empty list); gives how many went.
LiveResult<std::uint64_t> drop_snapshots_of_removed_devices(LiveStore& store,
                                                            const std::vector<std::string>& device_ids);

}  // namespace hub_core::lan
