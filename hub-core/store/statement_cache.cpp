/*
 * Keeps idle prepared statements in a most-recent-first list keyed by their SQL text. `take`
 * removes its entry, so one statement is never handed out twice, and `give_back` puts a statement
 * at the front and finalizes the oldest beyond capacity.
 */
#include "hub-core/store/statement_cache.hpp"

#include <sqlite3.h>

namespace hub_core::store {

sqlite3_stmt* StatementCache::take(std::string_view sql, std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      key = std::move(it->first);
      entries_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  for (const auto& entry : entries_) {
    if (entry.first == sql) {  // the same text was prepared twice at once
      sqlite3_finalize(stmt);
      return;
    }
  }
  entries_.emplace_front(std::move(sql), stmt);
  // With capacity 0 each returned statement is finalized at once.
  while (entries_.size() > capacity_) {
    sqlite3_finalize(entries_.back().second);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  for (auto& entry : entries_) sqlite3_finalize(entry.second);
  entries_.clear();
}

}  // namespace hub_core::store
