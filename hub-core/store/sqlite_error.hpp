// An SQLite failure as a value: the result code and the library's own text.
//
// Every call of the store layer returns `SqlResult<T>`; the stores above it
// wrap the error in their own error type ("JOURNAL_DATABASE: {}" and the like)
// and show `message`, which is SQLite's text for the failure.
#pragma once

#include <expected>
#include <string>

namespace hub_core::store {

struct SqliteError {
  // The extended result code (SQLITE_CORRUPT_INDEX, SQLITE_BUSY_SNAPSHOT, ...).
  int code = 0;
  std::string message;

  // The primary result code: the low byte of the extended one.
  int primary_code() const { return code & 0xff; }
  // The file is damaged or is not a database: the only failures a store may
  // answer by moving the file aside.
  bool is_corrupt() const;
  bool is_busy() const;
};

template <typename T>
using SqlResult = std::expected<T, SqliteError>;

}  // namespace hub_core::store
