/*
 * Each test runs twice, once with a policy that lets a body's exception reach the caller and once
 * with one that turns it into an `abnormal_end` error. The fixture opens a fresh database with a
 * deferred foreign key, so that a commit can be made to fail, and records in `ends_` what each
 * write's `on_end` was told. The first test checks which outcomes commit; the second checks that a
 * throwing body rolls back, skips `on_end` and poisons every later read and write.
 */
#include "hub-core/store/guarded_connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::store {
namespace {

using hub_core::testing::TempDir;

struct TestError {
  std::string text;
  bool operator==(const TestError&) const = default;
};

// Has no `abnormal_end`, so an exception thrown inside a body reaches the test unchanged.
struct Propagating {
  using Error = TestError;
  static TestError lock_poisoned() { return {"poisoned"}; }
  static TestError database(SqliteError error) { return {"database: " + error.message}; }
};

// Adding `abnormal_end` makes the guarded connection catch the exception; a null pointer, for a
// non-standard exception, yields plain "ended".
struct Catching : Propagating {
  static TestError abnormal_end(const std::exception* error) {
    return {error ? std::string("ended: ") + error->what() : "ended"};
  }
};

template <typename Errors>
class GuardedConnectionTest : public ::testing::Test {
 protected:
  // `dir_` is declared before `store_`, so it already exists when `open()` builds the file path in
  // `store_`'s initializer.
  GuardedConnectionTest() : store_(open()) {}

  Connection open() {
    auto connection = open_store(dir_.path() / "a.db");
    EXPECT_TRUE(connection) << connection.error().message;
    // A deferred foreign key fails at COMMIT, the one failure a commit can be
    // made to give on demand.
    EXPECT_TRUE(connection->execute_script(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
        "CREATE TABLE rows (n INTEGER, parent INTEGER REFERENCES parents(id) DEFERRABLE INITIALLY "
        "DEFERRED);"));
    return std::move(*connection);
  }

  using Result = std::expected<std::int64_t, TestError>;

  Result count() {
    return store_.template read<std::int64_t>([](Connection& connection) -> Result {
      auto stmt = connection.prepare("SELECT COUNT(*) FROM rows");
      // COUNT(*) gives exactly one row; a failed prepare or step becomes the error "count".
      if (!stmt || !stmt->step()) return std::unexpected(TestError{"count"});
      return stmt->read_int64(0).value_or(-1);
    });
  }

  // Wraps SQLite's failure through the policy, so body errors read "database: ..." just as the
  // guarded connection's own do.
  static std::expected<void, TestError> insert(Connection& connection, std::string_view sql) {
    if (auto r = connection.execute_script(sql); !r) return std::unexpected(Errors::database(r.error()));
    return {};
  }

  TempDir dir_;
  GuardedConnection<Errors> store_;
  std::vector<bool> ends_;  // what each write's `on_end` was told
};

using Policies = ::testing::Types<Propagating, Catching>;
TYPED_TEST_SUITE(GuardedConnectionTest, Policies);

TYPED_TEST(GuardedConnectionTest, AWriteCommitsOnlyWhatSucceeded) {
  auto& store = this->store_;
  auto on_end = [this](bool committed) { this->ends_.push_back(committed); };
  auto ok = [](Connection& c) { return TestFixture::insert(c, "INSERT INTO rows (n) VALUES (1);"); };
  auto failing = [](Connection& c) -> std::expected<void, TestError> {
    if (auto r = TestFixture::insert(c, "INSERT INTO rows (n) VALUES (2);"); !r) return r;
    return std::unexpected(TestError{"refused"});
  };
  // The body succeeds, and the commit fails: the foreign key is checked then.
  auto orphan = [](Connection& c) { return TestFixture::insert(c, "INSERT INTO rows VALUES (3, 99);"); };
  auto rolled_back = [](Connection& c, Transaction& tx) -> std::expected<int, TestError> {
    if (auto r = TestFixture::insert(c, "INSERT INTO rows (n) VALUES (4);"); !r)
      return std::unexpected(r.error());
    // Ends the transaction inside the body, so `write` finds it closed, skips the commit and still
    // returns 7.
    tx.rollback();
    return 7;
  };

  EXPECT_TRUE(store.template write<void>(TransactionMode::Immediate, ok, on_end));
  EXPECT_EQ(store.template write<void>(TransactionMode::Deferred, failing, on_end).error().text, "refused");
  const auto commit = store.template write<void>(TransactionMode::Deferred, orphan, on_end);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().text, "database: FOREIGN KEY constraint failed");
  EXPECT_EQ(store.template write<int>(TransactionMode::Immediate, rolled_back, on_end), 7);

  // Only the row from `ok` remains: row 2's body failed, row 3's commit failed, and row 4's body
  // rolled back.
  EXPECT_EQ(this->count(), 1);
  // The last write succeeded with 7 but reports false, since its body ended the transaction and
  // nothing was committed.
  EXPECT_EQ(this->ends_, (std::vector<bool>{true, false, false, false}));
  EXPECT_FALSE(store.poisoned());
}

TYPED_TEST(GuardedConnectionTest, AThrowingBodyRollsBackAndPoisonsForGood) {
  auto& store = this->store_;
  bool ended = false;
  auto crash = [](Connection& c) -> std::expected<void, TestError> {
    if (auto r = TestFixture::insert(c, "INSERT INTO rows (n) VALUES (1);"); !r) return r;
    // Thrown after the insert, so row 1 exists only inside the still-open transaction.
    throw std::runtime_error("sealer crashed");
  };
  auto on_end = [&](bool) { ended = true; };
  if constexpr (std::is_same_v<TypeParam, Catching>) {
    EXPECT_EQ(store.template write<void>(TransactionMode::Immediate, crash, on_end).error().text,
              "ended: sealer crashed");
  } else {
    EXPECT_THROW((void)store.template write<void>(TransactionMode::Immediate, crash, on_end),
                 std::runtime_error);
  }
  // The throw leaves `write` before it reaches `on_end`.
  EXPECT_FALSE(ended) << "nothing follows an abnormal end";
  EXPECT_TRUE(store.poisoned());

  EXPECT_EQ(this->count().error().text, "poisoned");
  auto ok = [](Connection& c) { return TestFixture::insert(c, "INSERT INTO rows (n) VALUES (2);"); };
  EXPECT_EQ(store.template write<void>(TransactionMode::Deferred, ok).error().text, "poisoned");

  // The thrown write left nothing in the file.
  auto reopened = open_store(this->dir_.path() / "a.db");
  // A second connection sees only committed data, so a count of 0 shows the thrown write's row was
  // rolled back.
  ASSERT_TRUE(reopened);
  auto stmt = reopened->prepare("SELECT COUNT(*) FROM rows");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(stmt->read_int64(0).value_or(-1), 0);
}

}  // namespace
}  // namespace hub_core::store
