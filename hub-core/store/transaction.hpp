// One SQLite transaction on a connection, rolled back unless committed.
//
// Made by `Connection::begin`; it must not outlive its connection. Rolling
// back is safe when SQLite has already ended the transaction by itself (it
// does so after some failures: a full disk, an interrupt, an I/O error).
#pragma once

#include "hub-core/store/sqlite_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace hub_core::store {

enum class TransactionMode { Deferred, Immediate };

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Sends COMMIT. When that fails and the connection is still inside the
  // transaction, ROLLBACK follows (its own failure ignored); the commit's
  // failure is the result either way.
  SqlResult<void> commit();
  // Sends ROLLBACK when the connection is still inside a transaction.
  void rollback();
  // False once committed or rolled back through this object.
  bool open() const { return db_ != nullptr; }

 private:
  friend class Connection;
  Transaction(sqlite3* db, sqlite3_stmt* commit) : db_(db), commit_(commit) {}

  sqlite3* db_ = nullptr;           // null once committed or rolled back
  sqlite3_stmt* commit_ = nullptr;  // the connection's prepared COMMIT
};

}  // namespace hub_core::store
