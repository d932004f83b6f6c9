// Statement helpers shared by the action journal's operations: cached
// statements with their parameters bound, every SQLite failure as the
// journal's Database error. For the journal's own files only.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "hub-core/lan/store/action_journal_error.hpp"
#include "hub-core/store/connection.hpp"

namespace hub_core::lan::detail {

inline std::unexpected<ActionJournalError> database_failure(store::SqliteError error) {
  return std::unexpected(journal_database_error(std::move(error)));
}

template <typename... Args>
std::expected<store::Statement, ActionJournalError> bound_statement(store::Connection& connection,
                                                                    std::string_view sql,
                                                                    const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return database_failure(std::move(statement.error()));
  if (auto bound = statement->bind_all(args...); !bound) return database_failure(std::move(bound.error()));
  return std::move(*statement);
}

// Runs a statement that gives no rows; the number of rows it changed.
template <typename... Args>
std::expected<std::int64_t, ActionJournalError> execute(store::Connection& connection, std::string_view sql,
                                                        const Args&... args) {
  auto statement = bound_statement(connection, sql, args...);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto done = statement->execute(); !done) return database_failure(std::move(done.error()));
  return connection.changes();
}

// Whether the query gives a row.
template <typename... Args>
std::expected<bool, ActionJournalError> row_exists(store::Connection& connection, std::string_view sql,
                                                   const Args&... args) {
  auto statement = bound_statement(connection, sql, args...);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return database_failure(std::move(row.error()));
  return *row;
}

}  // namespace hub_core::lan::detail
