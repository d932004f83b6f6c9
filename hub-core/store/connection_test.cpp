#include "hub-core/store/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <limits>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::store {
namespace {

using hub_core::testing::TempDir;

Connection open_ok(const std::filesystem::path& path) {
  auto connection = open_store(path);
  EXPECT_TRUE(connection.has_value()) << connection.error().message;
  return std::move(*connection);
}

std::int64_t query_int(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  auto value = stmt->read_int64(0);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(-1);
}

std::string query_text(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  return stmt->read_text(0).value_or("?");
}

TEST(Connection, StoreSettingsAndUserVersionSurviveReopening) {
  TempDir dir;
  const auto path = dir.path() / "a.db";
  {
    auto db = open_ok(path);
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(db, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(db.user_version().value(), 0);
    ASSERT_TRUE(db.set_user_version(7));
  }
  auto db = open_ok(path);
  EXPECT_EQ(db.user_version().value(), 7);
}

TEST(Connection, OpenFailuresCarrySqliteCodeAndText) {
  TempDir dir;
  auto missing = Connection::open(dir.path() / "no" / "such" / "folder" / "a.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().primary_code(), SQLITE_CANTOPEN);
  EXPECT_EQ(missing.error().message, "unable to open database file");
  EXPECT_FALSE(missing.error().is_corrupt());

  // SQLite opens any file lazily: a file of text fails only at the first read.
  const auto garbage = dir.path() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  auto opened = Connection::open(garbage);
  ASSERT_TRUE(opened.has_value());
  auto settings = opened->apply_store_settings();
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(settings.error().primary_code(), SQLITE_NOTADB);
  EXPECT_EQ(settings.error().message, "file is not a database");
  EXPECT_TRUE(settings.error().is_corrupt());
  const SqliteError index_damage{SQLITE_CORRUPT_INDEX, ""};
  const SqliteError snapshot_busy{SQLITE_BUSY_SNAPSHOT, ""};
  EXPECT_TRUE(index_damage.is_corrupt());
  EXPECT_FALSE(snapshot_busy.is_corrupt());
  EXPECT_TRUE(snapshot_busy.is_busy());
}

TEST(Connection, CheckpointOnCloseCanBeSwitchedOff) {
  TempDir dir;
  const auto path = dir.path() / "wal.db";
  const auto wal = dir.path() / "wal.db-wal";
  for (const bool checkpoint : {false, true}) {
    SCOPED_TRACE(checkpoint);
    {
      auto db = open_ok(path);
      ASSERT_TRUE(db.set_checkpoint_on_close(checkpoint));
      ASSERT_TRUE(db.execute_script("CREATE TABLE IF NOT EXISTS t (k); INSERT INTO t VALUES (1)"));
      ASSERT_TRUE(std::filesystem::exists(wal));
    }
    EXPECT_EQ(std::filesystem::exists(wal), !checkpoint);
  }
  auto db = open_ok(path);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 2) << "a log left behind is read at the next open";
}

TEST(Connection, NewDatabaseFilesAreReadableByTheirOwnerOnly) {
  TempDir dir;
  const auto path = dir.path() / "private.db";
  auto db = open_ok(path);
  ASSERT_TRUE(db.execute_script("CREATE TABLE t (k); INSERT INTO t VALUES (1)"));
  for (const auto& file : {path, dir.path() / "private.db-wal", dir.path() / "private.db-shm"}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM t"), 1);
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(open_ok(dir_.path() / "t.db"));
    ASSERT_TRUE(db().execute_script("CREATE TABLE t (k INTEGER PRIMARY KEY, v)"));
  }
  Connection& db() { return *db_; }
  std::int64_t count() { return query_int(db(), "SELECT COUNT(*) FROM t"); }

  TempDir dir_;
  std::optional<Connection> db_;
};

TEST_F(StoreFixture, BoundValuesReadBackExactly) {
  const std::string with_nul("a\0b", 3);
  const std::string arabic = "\xd8\xa5\xd9\x8a\xd8\xb5\xd8\xa7\xd9\x84";  // إيصال
  auto insert = db().prepare_cached("INSERT INTO t (k, v) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_all(std::int64_t{1}, with_nul));
  ASSERT_TRUE(insert->execute());
  insert->reset();
  ASSERT_TRUE(insert->bind_all(std::int64_t{2}, arabic));
  ASSERT_TRUE(insert->execute());
  insert->reset();
  ASSERT_TRUE(insert->bind_all(std::int64_t{3}, std::numeric_limits<std::int64_t>::min()));
  ASSERT_TRUE(insert->execute());
  EXPECT_EQ(db().changes(), 1);
  insert->reset();
  ASSERT_TRUE(insert->bind_all(std::int64_t{4}, std::optional<std::string>()));
  ASSERT_TRUE(insert->execute());
  insert->reset();
  const std::vector<std::uint8_t> bytes{0, 1, 0xff};
  ASSERT_TRUE(insert->bind(1, std::int64_t{5}));
  ASSERT_TRUE(insert->bind_blob(2, bytes));
  ASSERT_TRUE(insert->execute());
  insert->reset();
  ASSERT_TRUE(insert->bind(1, std::int64_t{6}));
  ASSERT_TRUE(insert->bind_blob(2, {}));
  ASSERT_TRUE(insert->execute());

  auto select = db().prepare("SELECT v FROM t WHERE k = ?1");
  ASSERT_TRUE(select);
  auto row_of = [&](std::int64_t k) {
    select->reset();
    EXPECT_TRUE(select->bind(1, k));
    auto row = select->step();
    EXPECT_TRUE(row.has_value() && *row);
  };
  row_of(1);
  EXPECT_EQ(select->read_text(0).value(), with_nul);
  row_of(2);
  EXPECT_EQ(select->read_text(0).value(), arabic);
  row_of(3);
  EXPECT_EQ(select->read_int64(0).value(), std::numeric_limits<std::int64_t>::min());
  row_of(4);
  EXPECT_EQ(select->column_type(0), ColumnType::Null);
  EXPECT_EQ(select->read_optional_text(0).value(), std::nullopt);
  EXPECT_EQ(select->read_optional_int64(0).value(), std::nullopt);
  row_of(5);
  EXPECT_EQ(select->read_blob(0).value(), bytes);
  row_of(6);
  EXPECT_EQ(select->column_type(0), ColumnType::Blob);
  EXPECT_TRUE(select->read_blob(0).value().empty());
}

TEST_F(StoreFixture, CheckedReadersRefuseOtherTypesAndBrokenText) {
  ASSERT_TRUE(db().execute_script(
      "INSERT INTO t VALUES (1, 'text'), (2, 42), (3, NULL), (4, CAST(x'c328' AS TEXT)), (5, 1.5)"));
  struct Case {
    std::int64_t key;
    bool as_int;  // else as text
    bool optional;
    std::string message;  // empty: succeeds
  };
  const Case cases[] = {
      {1, true, false, "column 0 (v) holds text where integer was expected"},
      {2, false, false, "column 0 (v) holds integer where text was expected"},
      {3, true, false, "column 0 (v) holds null where integer was expected"},
      {3, false, false, "column 0 (v) holds null where text was expected"},
      {3, false, true, ""},
      {4, false, true, "column 0 (v) holds text that is not UTF-8"},
      {5, true, true, "column 0 (v) holds real where integer was expected"},
      {2, true, true, ""},
  };
  auto select = db().prepare_cached("SELECT v FROM t WHERE k = ?1");
  ASSERT_TRUE(select);
  for (const auto& c : cases) {
    select->reset();
    ASSERT_TRUE(select->bind(1, c.key));
    ASSERT_TRUE(select->step().value_or(false));
    std::optional<SqliteError> failure;
    if (c.as_int) {
      if (c.optional) {
        if (auto v = select->read_optional_int64(0); !v) failure = v.error();
      } else if (auto v = select->read_int64(0); !v) {
        failure = v.error();
      }
    } else if (c.optional) {
      if (auto v = select->read_optional_text(0); !v) failure = v.error();
    } else if (auto v = select->read_text(0); !v) {
      failure = v.error();
    }
    SCOPED_TRACE(c.key);
    if (c.message.empty()) {
      EXPECT_FALSE(failure.has_value());
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->message, c.message);
      EXPECT_EQ(failure->code, SQLITE_MISMATCH);
    }
  }
}

TEST_F(StoreFixture, StatementErrorsCarrySqliteText) {
  auto bad = db().prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such column: nope");
  EXPECT_EQ(bad.error().primary_code(), SQLITE_ERROR);
  EXPECT_FALSE(db().prepare("SELECT 1; SELECT 2"));
  EXPECT_TRUE(db().prepare("SELECT 1; -- trailing comment"));

  ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (1, 'a')"));
  auto dup = db().prepare("INSERT INTO t VALUES (1, 'b')");
  ASSERT_TRUE(dup);
  auto run = dup->execute();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(run.error().message, "UNIQUE constraint failed: t.k");
}

TEST_F(StoreFixture, CachedStatementsAreReusedResetAndBounded) {
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = db().prepare_cached("SELECT ?1");
    ASSERT_TRUE(stmt);
    first = stmt->handle();
    ASSERT_TRUE(stmt->bind(1, "kept?"));
    ASSERT_TRUE(stmt->step().value());
  }
  {
    auto again = db().prepare_cached("SELECT ?1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first);
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->column_type(0), ColumnType::Null) << "bindings are cleared on return";
  }
  for (int i = 0; i < static_cast<int>(statement_cache_capacity); ++i) {
    ASSERT_TRUE(db().prepare_cached(fmt::format("SELECT {}", i)));
  }
  auto live_statements = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s;
         s = sqlite3_next_stmt(db().handle(), s))
      ++n;
    return n;
  };
  EXPECT_EQ(live_statements(), static_cast<int>(statement_cache_capacity));
  {
    // Two live copies of one text; only one goes back.
    auto one = db().prepare_cached("SELECT 0");
    auto twin = db().prepare_cached("SELECT 0");
    ASSERT_TRUE(one && twin);
    EXPECT_NE(one->handle(), twin->handle());
  }
  EXPECT_EQ(live_statements(), static_cast<int>(statement_cache_capacity));
}

TEST_F(StoreFixture, TransactionsCommitOrRollBack) {
  {
    auto tx = db().begin(TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(db().in_transaction());
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (1, 'a')"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(db().in_transaction());
  }
  {
    auto tx = db().begin(TransactionMode::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (2, 'b')"));
  }  // dropped: rolled back
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count(), 1);
  {
    auto tx = db().begin(TransactionMode::Deferred);
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (3, 'c')"));
    tx->rollback();
    tx->rollback();
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(StoreFixture, ABeginInsideATransactionFailsAndLeavesItUsable) {
  for (int round = 0; round < 2; ++round) {
    auto tx = db().begin(TransactionMode::Deferred);
    ASSERT_TRUE(tx);
    auto nested = db().begin(TransactionMode::Immediate);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().primary_code(), SQLITE_ERROR);
    EXPECT_EQ(nested.error().message, "cannot start a transaction within a transaction");
    ASSERT_TRUE(db().execute_script(fmt::format("INSERT INTO t VALUES ({}, 'a')", round)));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 2);
}

TEST_F(StoreFixture, DataVersionMovesOnlyForOtherConnectionsCommits) {
  const auto before = db().data_version();
  ASSERT_TRUE(before);
  ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (1, 'own')"));
  EXPECT_EQ(db().data_version().value(), *before);

  auto other = open_ok(dir_.path() / "t.db");
  ASSERT_TRUE(other.execute_script("INSERT INTO t VALUES (2, 'other')"));
  EXPECT_NE(db().data_version().value(), *before);
}

int interrupt_at_once(void*) {
  return 1;
}

TEST_F(StoreFixture, RollbackIsSafeAfterSqliteRolledBackByItself) {
  ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (1, 'a')"));
  {
    auto tx = db().begin(TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES (2, 'b')"));
    // An interrupted write inside a transaction makes SQLite roll it all back.
    sqlite3_progress_handler(db().handle(), 1, interrupt_at_once, nullptr);
    auto interrupted = db().execute_script("UPDATE t SET v = 'z'");
    sqlite3_progress_handler(db().handle(), 0, nullptr, nullptr);
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().primary_code(), SQLITE_INTERRUPT);
    EXPECT_FALSE(db().in_transaction());
    tx->rollback();
  }
  EXPECT_EQ(count(), 1);
  auto tx = db().begin(TransactionMode::Immediate);
  ASSERT_TRUE(tx);
  EXPECT_TRUE(tx->commit());
}

TEST(Transaction, FailedCommitRollsBackAndReportsTheCommitFailure) {
  TempDir dir;
  const auto path = dir.path() / "rollback-journal.db";
  // Without a write-ahead log a reader blocks a commit, which SQLite leaves open.
  auto writer = Connection::open(path);
  auto reader = Connection::open(path);
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(writer->execute_script("CREATE TABLE t (k INTEGER PRIMARY KEY); INSERT INTO t VALUES (1)"));
  auto reading = reader->prepare("SELECT k FROM t");
  ASSERT_TRUE(reading);
  ASSERT_TRUE(reading->step().value());

  auto tx = writer->begin(TransactionMode::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(writer->execute_script("INSERT INTO t VALUES (2)"));
  auto commit = tx->commit();
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().is_busy());
  EXPECT_EQ(commit.error().message, "database is locked");
  EXPECT_FALSE(writer->in_transaction());
  reading->reset();
  EXPECT_EQ(query_int(*writer, "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace hub_core::store
