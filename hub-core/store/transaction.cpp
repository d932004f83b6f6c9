#include "hub-core/store/transaction.hpp"

#include <sqlite3.h>

#include <utility>

namespace hub_core::store {

Transaction::Transaction(Transaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), commit_(std::exchange(other.commit_, nullptr)) {}

Transaction::~Transaction() {
  rollback();
}

SqlResult<void> Transaction::commit() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "transaction already ended"});
  const int rc = sqlite3_step(commit_);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(commit_);
    return {};
  }
  SqliteError failure{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  sqlite3_reset(commit_);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return std::unexpected(std::move(failure));
}

void Transaction::rollback() {
  sqlite3* db = std::exchange(db_, nullptr);
  // After a full disk, an interrupt or an I/O error SQLite may already have
  // rolled back; a second ROLLBACK would only fail.
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace hub_core::store
