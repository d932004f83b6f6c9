/*
 * Wraps SQLite's statement calls so that every failure comes back as a `SqliteError` rather than a
 * bare code. Readers check the stored type first, so a value of the wrong type fails instead of
 * being converted silently. On destruction a statement either goes back to its `StatementCache`
 * under its SQL key or is finalized, which is why a move must leave the source empty.
 */
#include "hub-core/store/statement.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "hub-core/store/statement_cache.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::store {

// Supplies the type words used in `mismatch` messages; "unknown" is reached only for a value
// outside the enum.
std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "integer";
    case ColumnType::Float: return "real";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "blob";
    case ColumnType::Null: return "null";
  }
  return "unknown";
}

Statement::Statement(sqlite3_stmt* stmt, StatementCache* home, std::string key)
    : stmt_(stmt), home_(home), key_(std::move(key)) {}

// The source keeps a null handle, so its destructor does nothing.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old handle moves into `gone`, whose destructor hands it back or finalizes it at the end
    // of this block, just as destruction would.
    Statement gone(std::move(*this));
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Reset first so that the cache only ever holds statements with no pending step and no bindings;
  // `key_` can be moved since this object is ending.
  if (home_ != nullptr) {
    reset();
    home_->give_back(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

// `sqlite3_errmsg` reports the connection's latest failure, so this must be called right after the
// call that failed.
SqliteError Statement::error(int rc) const {
  return SqliteError{rc, sqlite3_errmsg(sqlite3_db_handle(stmt_))};
}

SqliteError Statement::mismatch(int column, std::string_view wanted) const {
  return SqliteError{SQLITE_MISMATCH,
                     fmt::format("column {} ({}) holds {} where {} was expected", column, column_name(column),
                                 column_type_name(column_type(column)), wanted)};
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqlResult<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A null data pointer would bind NULL instead of an empty blob.
  static const std::uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  const int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqlResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// Any other code, such as SQLITE_BUSY or a constraint failure, becomes an error.
SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

SqlResult<void> Statement::execute() {
  // Discards any rows; an INSERT, for example, reaches DONE on its first step.
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? std::string_view(name) : std::string_view();
}

// Anything other than the four value types, including SQLITE_NULL, maps to Null.
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

SqlResult<std::int64_t> Statement::read_int64(int column) const {
  // No conversion: a REAL 1.5 fails here rather than being cut to 1 by `sqlite3_column_int64`.
  if (column_type(column) != ColumnType::Integer) return std::unexpected(mismatch(column, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<std::optional<std::int64_t>> Statement::read_optional_int64(int column) const {
  // Only NULL becomes an empty optional; any other non-integer still fails through `read_int64`.
  if (column_type(column) == ColumnType::Null) return std::optional<std::int64_t>();
  auto value = read_int64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

SqlResult<std::string> Statement::read_text(int column) const {
  if (column_type(column) != ColumnType::Text) return std::unexpected(mismatch(column, "text"));
  // The text pointer is fetched before the byte count, so the count measures the UTF-8 form just
  // produced.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string text = data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  // Invalid bytes are reported under SQLITE_MISMATCH, the same code as a type mismatch.
  if (!is_valid_utf8(text)) {
    return std::unexpected(
        SqliteError{SQLITE_MISMATCH,
                    fmt::format("column {} ({}) holds text that is not UTF-8", column, column_name(column))});
  }
  return text;
}

SqlResult<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (column_type(column) == ColumnType::Null) return std::optional<std::string>();
  auto text = read_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

SqlResult<std::vector<std::uint8_t>> Statement::read_blob(int column) const {
  if (column_type(column) != ColumnType::Blob) return std::unexpected(mismatch(column, "blob"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // A zero-length blob can give a null pointer, which is read as an empty vector.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

}  // namespace hub_core::store
