// A prepared SQLite statement: bind parameters, step, read columns.
//
// Made by `Connection::prepare` or `Connection::prepare_cached`; it must not
// outlive its connection and is used by one thread at a time, like the
// connection itself. A cached statement goes back to the connection's cache,
// reset and with its bindings cleared, when it is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/store/sqlite_error.hpp"

struct sqlite3_stmt;

namespace hub_core::store {

class StatementCache;

enum class ColumnType { Integer, Float, Text, Blob, Null };

std::string_view column_type_name(ColumnType type);  // "integer", "real", "text", "blob", "null"

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1 as in SQL ("?1"). Texts and blobs are copied.
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, std::int64_t value);
  // An absent value binds NULL.
  SqlResult<void> bind(int index, const std::optional<std::string>& text);
  SqlResult<void> bind(int index, const std::optional<std::int64_t>& value);
  SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  SqlResult<void> bind_null(int index);

  // Binds the arguments to ?1, ?2, ... in order.
  template <typename... Args>
  SqlResult<void> bind_all(const Args&... args) {
    int index = 0;
    SqlResult<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // True when a row is ready to be read, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end, for statements that give no rows.
  SqlResult<void> execute();
  // Back to the start, with every binding cleared.
  void reset();

  std::string_view column_name(int column) const;
  ColumnType column_type(int column) const;

  // Checked readers of the current row: a value of another storage type than
  // asked for, or text that is not valid UTF-8, fails with SQLITE_MISMATCH and
  // a message naming the column. A NULL fails too, except in the optional forms.
  SqlResult<std::int64_t> read_int64(int column) const;
  SqlResult<std::optional<std::int64_t>> read_optional_int64(int column) const;
  SqlResult<std::string> read_text(int column) const;
  SqlResult<std::optional<std::string>> read_optional_text(int column) const;
  SqlResult<std::vector<std::uint8_t>> read_blob(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, StatementCache* home, std::string key);
  SqliteError error(int rc) const;
  SqliteError mismatch(int column, std::string_view wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* home_ = nullptr;  // null for an uncached statement
  std::string key_;
};

}  // namespace hub_core::store
