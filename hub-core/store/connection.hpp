// One SQLite connection with the settings every store of the hub core uses.
//
// hub.db, lan.db and live.db each own one `Connection` behind the lock of a
// `GuardedConnection` (guarded_connection.hpp): the connection is opened
// without SQLite's per-connection mutex, so exactly one thread may use it
// (and its statements and transactions) at a time. Statements and
// transactions must not outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "hub-core/store/sqlite_error.hpp"
#include "hub-core/store/statement.hpp"
#include "hub-core/store/transaction.hpp"

struct sqlite3;

namespace hub_core::store {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int default_open_flags = 0x8046;
inline constexpr std::chrono::milliseconds default_busy_timeout{5000};
inline constexpr std::size_t statement_cache_capacity = 16;

class Connection {
 public:
  // Opens (or creates, with the default flags) the file; nothing else is set.
  // Through the gathering VFS (gathering_vfs.hpp) over SQLite's default.
  static SqlResult<Connection> open(const std::filesystem::path& path, int flags = default_open_flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  SqlResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs "PRAGMA journal_mode=WAL" and gives the mode SQLite reports.
  SqlResult<std::string> set_journal_mode_wal();
  SqlResult<void> set_synchronous_full();
  // The settings of every store, in this order: 5 s busy timeout, write-ahead
  // log, synchronous FULL. Each step fails with its own SQLite error.
  SqlResult<void> apply_store_settings();

  // On by default: the last connection to close checkpoints the write-ahead
  // log and deletes it and its index. Off, closing leaves both untouched,
  // which keeps the log of a damaged file for whoever moves it aside.
  SqlResult<void> set_checkpoint_on_close(bool enabled);

  SqlResult<std::int64_t> user_version();
  // "PRAGMA data_version": changes when another connection commits to the
  // file, never for this connection's own commits. Inside a transaction it
  // answers for the snapshot that transaction reads.
  SqlResult<std::int64_t> data_version();
  SqlResult<void> set_user_version(std::int64_t version);

  // Runs a script of one or more statements that give no rows.
  SqlResult<void> execute_script(std::string_view sql);
  // Exactly one statement; text after it other than blanks and comments is refused.
  SqlResult<Statement> prepare(std::string_view sql);
  // Through the cache of the 16 statements used last, keyed by their text.
  SqlResult<Statement> prepare_cached(std::string_view sql);

  SqlResult<Transaction> begin(TransactionMode mode);
  // False outside an explicit transaction (autocommit), also after SQLite
  // rolled one back by itself.
  bool in_transaction() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* handle() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `Connection::open` then `apply_store_settings`.
SqlResult<Connection> open_store(const std::filesystem::path& path, int flags = default_open_flags);

}  // namespace hub_core::store
