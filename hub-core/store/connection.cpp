#include "hub-core/store/connection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

#include "hub-core/store/gathering_vfs.hpp"
#include "hub-core/store/statement_cache.hpp"

namespace hub_core::store {

struct Connection::Impl {
  sqlite3* db = nullptr;
  StatementCache cache{statement_cache_capacity};
  // Every writing operation of a store begins and commits a transaction:
  // these stay prepared for the life of the connection, outside the cache.
  sqlite3_stmt* begin_deferred = nullptr;
  sqlite3_stmt* begin_immediate = nullptr;
  sqlite3_stmt* commit = nullptr;

  explicit Impl(sqlite3* handle) : db(handle) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    cache.clear();
    for (sqlite3_stmt* stmt : {begin_deferred, begin_immediate, commit}) sqlite3_finalize(stmt);
    // close_v2 waits for any statement still alive instead of failing.
    sqlite3_close_v2(db);
  }

  // With extended result codes switched on, `rc` is already the extended code.
  SqliteError last_error(int rc) const { return SqliteError{rc, sqlite3_errmsg(db)}; }

  // Prepares `sql` into `slot` the first time it is needed.
  SqlResult<sqlite3_stmt*> kept(sqlite3_stmt*& slot, const char* sql) {
    if (slot == nullptr) {
      const int rc = sqlite3_prepare_v2(db, sql, -1, &slot, nullptr);
      if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    }
    return slot;
  }
};

namespace {

bool only_blanks_or_comments(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      const auto end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.substr(i, 2) == "/*") {
      const auto end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// SQLite creates a database file 0644 and gives its -wal and -shm files the
// mode of the database file: an empty file made 0600 first keeps all three
// private. Names SQLite reads as special (memory, URIs) are left to it.
void create_private_file(const std::filesystem::path& path, int flags) {
  if ((flags & SQLITE_OPEN_CREATE) == 0) return;
  const std::string& name = path.native();
  if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  create_private_file(path, flags);
  sqlite3* db = nullptr;
  // A "vfs=" parameter of a URI name still chooses its own.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, gathering_vfs_name());
  if (rc != SQLITE_OK) {
    SqliteError failure{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    if (db) failure.code = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(failure));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(std::make_unique<Impl>(db));
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

sqlite3* Connection::handle() const {
  return impl_->db;
}

SqlResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int rc = sqlite3_busy_timeout(impl_->db, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return std::unexpected(impl_->last_error(rc));
  return {};
}

SqlResult<std::string> Connection::set_journal_mode_wal() {
  auto stmt = prepare("PRAGMA journal_mode=WAL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  std::string mode;
  if (*row && stmt->column_type(0) == ColumnType::Text) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
  }
  if (auto rest = stmt->execute(); !rest) return std::unexpected(std::move(rest.error()));
  return mode;
}

SqlResult<void> Connection::set_synchronous_full() {
  return execute_script("PRAGMA synchronous = FULL");
}

SqlResult<void> Connection::apply_store_settings() {
  if (auto r = set_busy_timeout(default_busy_timeout); !r) return r;
  if (auto r = set_journal_mode_wal(); !r) return std::unexpected(std::move(r.error()));
  return set_synchronous_full();
}

SqlResult<void> Connection::set_checkpoint_on_close(bool enabled) {
  const int rc = sqlite3_db_config(impl_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(impl_->last_error(rc));
  return {};
}

namespace {

// The one integer a "PRAGMA name" statement gives.
SqlResult<std::int64_t> pragma_integer(SqlResult<Statement> stmt, std::string_view pragma) {
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(SqliteError{SQLITE_ERROR, fmt::format("{} gave no row", pragma)});
  return stmt->read_int64(0);
}

}  // namespace

SqlResult<std::int64_t> Connection::user_version() {
  return pragma_integer(prepare("PRAGMA user_version"), "PRAGMA user_version");
}

// Cached: the journal asks for it in every finishing transaction.
SqlResult<std::int64_t> Connection::data_version() {
  return pragma_integer(prepare_cached("PRAGMA data_version"), "PRAGMA data_version");
}

SqlResult<void> Connection::set_user_version(std::int64_t version) {
  return execute_script(fmt::format("PRAGMA user_version = {}", version));
}

SqlResult<void> Connection::execute_script(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(impl_->last_error(rc));
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(impl_->last_error(rc));
  if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "no SQL statement given"});
  const std::string_view rest =
      tail ? sql.substr(static_cast<std::size_t>(tail - sql.data())) : std::string_view();
  if (!only_blanks_or_comments(rest)) {
    sqlite3_finalize(stmt);
    return std::unexpected(SqliteError{SQLITE_MISUSE, "more than one SQL statement given"});
  }
  return Statement(stmt, nullptr, {});
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  std::string key;
  if (sqlite3_stmt* stmt = impl_->cache.take(sql, key)) return Statement(stmt, &impl_->cache, std::move(key));
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
  return Statement(stmt, &impl_->cache, std::string(sql));
}

SqlResult<Transaction> Connection::begin(TransactionMode mode) {
  const bool immediate = mode == TransactionMode::Immediate;
  auto begin = impl_->kept(immediate ? impl_->begin_immediate : impl_->begin_deferred,
                           immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begin) return std::unexpected(std::move(begin.error()));
  auto commit = impl_->kept(impl_->commit, "COMMIT");
  if (!commit) return std::unexpected(std::move(commit.error()));
  const int rc = sqlite3_step(*begin);
  if (rc != SQLITE_DONE) {
    SqliteError failure = impl_->last_error(rc);
    sqlite3_reset(*begin);
    return std::unexpected(std::move(failure));
  }
  sqlite3_reset(*begin);
  return Transaction(impl_->db, *commit);
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(impl_->db) == 0;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(impl_->db);
}

SqlResult<Connection> open_store(const std::filesystem::path& path, int flags) {
  auto connection = Connection::open(path, flags);
  if (!connection) return connection;
  if (auto r = connection->apply_store_settings(); !r) return std::unexpected(std::move(r.error()));
  return connection;
}

}  // namespace hub_core::store
