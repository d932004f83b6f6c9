// The per-connection cache behind `Connection::prepare_cached`; private to
// the store layer.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3_stmt;

namespace hub_core::store {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Takes the statement out of the cache, with its key in `key` (so that
  // handing it back allocates nothing); null when it is not there.
  sqlite3_stmt* take(std::string_view sql, std::string& key);
  // Gives a reset statement back; the one used longest ago falls out when full.
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear();

 private:
  std::size_t capacity_;
  std::list<std::pair<std::string, sqlite3_stmt*>> entries_;  // most recent first
};

}  // namespace hub_core::store
