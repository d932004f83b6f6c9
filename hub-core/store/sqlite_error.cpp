/*
 * Classifies an error by its primary code, so extended codes such as SQLITE_CORRUPT_INDEX still
 * count as corrupt.
 */
#include "hub-core/store/sqlite_error.hpp"

#include <sqlite3.h>

namespace hub_core::store {

bool SqliteError::is_corrupt() const {
  return primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB;
}

bool SqliteError::is_busy() const {
  return primary_code() == SQLITE_BUSY;
}

}  // namespace hub_core::store
