// The disk's own ceiling for the store benchmarks to stand beside: single-row
// FULL-synchronous commits in WAL mode, with the settings of every store.
#pragma once

#include <cstdint>
#include <filesystem>

#include "hub-core/store/connection.hpp"

namespace hub_core::bench {

// One table in a file of its own in `folder`.
class FullSyncTable {
 public:
  explicit FullSyncTable(const std::filesystem::path& folder)
      : db_(store::open_store(folder / "fsync.db").value()) {
    (void)db_.execute_script("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
  }

  // One row in one transaction; false when the commit failed.
  bool commit_row() {
    auto tx = db_.begin(store::TransactionMode::Immediate).value();
    auto insert = db_.prepare_cached("INSERT INTO t (k, v) VALUES (?1, 'x')").value();
    (void)insert.bind(1, next_++);
    (void)insert.execute();
    return tx.commit().has_value();
  }

 private:
  store::Connection db_;
  std::int64_t next_ = 0;
};

}  // namespace hub_core::bench
