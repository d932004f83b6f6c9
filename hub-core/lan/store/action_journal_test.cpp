#include "hub-core/lan/store/action_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/testing/async_test.hpp"

namespace hub_core::lan {
namespace {

using test::ActionJournalTest;
using test::expect_ok;
using test::queued;
using test::start_ms;
using test::ThrowingSealer;

// Lists the names of one type of schema object ("table" or "index"), without SQLite's internal
// ones, sorted so the result can be compared with a fixed vector. Each .value() throws on a SQLite
// failure, which fails the test.
std::vector<std::string> schema_names(store::Connection& connection, std::string_view type) {
  auto statement =
      connection
          .prepare(
              "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name")
          .value();
  (void)statement.bind(1, type);
  std::vector<std::string> names;
  while (statement.step().value()) names.push_back(statement.read_text(0).value());
  return names;
}

// A lan.db at schema version 1: device_tokens and actions with their three indexes, one row in
// each table, and no allowed_devices table. The upgrade tests below start from this script.
constexpr std::string_view version_1_schema =
    "CREATE TABLE device_tokens (device_id TEXT NOT NULL, token_hash TEXT NOT NULL, token_sealed BLOB NOT "
    "NULL, first_seen_ms INTEGER NOT NULL, last_seen_ms INTEGER NOT NULL, PRIMARY KEY (device_id, "
    "token_hash)) WITHOUT ROWID;"
    "CREATE TABLE actions (id TEXT PRIMARY KEY, device_id TEXT NOT NULL, till_id TEXT NOT NULL, "
    "assignment_version INTEGER NOT NULL, sequence INTEGER NOT NULL, action_type TEXT NOT NULL, fingerprint "
    "TEXT NOT NULL, token_hash TEXT NOT NULL, state TEXT NOT NULL, body TEXT, outcome TEXT, error_code TEXT, "
    "received_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, outcome_ms INTEGER);"
    "CREATE UNIQUE INDEX actions_device_sequence ON actions(device_id, sequence);"
    "CREATE INDEX actions_state ON actions(state, device_id, sequence);"
    "CREATE INDEX actions_outcome_ms ON actions(outcome_ms) WHERE body IS NOT NULL AND outcome_ms IS NOT "
    "NULL;"
    "INSERT INTO device_tokens VALUES ('d', 'h', x'00', 1, 2);"
    "INSERT INTO actions VALUES ('a', 'd', 't', 1, 1, 'sale', 'f', 'h', 'on_hub', '{}', NULL, NULL, 1, 1, "
    "NULL);"
    "PRAGMA user_version = 1;";

// A fresh file must end at user_version 2, in WAL mode, with exactly three tables and four
// indexes. A second open must then leave the file as it is.
TEST_F(ActionJournalTest, NewFileGetsTheWholeSchemaOnce) {
  journal();
  journal_.reset();
  {
    auto connection = raw();
    EXPECT_EQ(connection.user_version().value(), 2);
    EXPECT_EQ(schema_names(connection, "table"),
              (std::vector<std::string>{"actions", "allowed_devices", "device_tokens"}));
    EXPECT_EQ(schema_names(connection, "index"),
              (std::vector<std::string>{"actions_device_sequence", "actions_outcome_ms", "actions_state",
                                        "allowed_devices_token_hash"}));
    auto mode = connection.prepare("PRAGMA journal_mode").value();
    ASSERT_TRUE(mode.step().value());
    EXPECT_EQ(mode.read_text(0).value(), "wal");
  }
  // SQLite raises schema_version on every schema change. An equal value after the reopen shows
  // that the second open ran no CREATE, ALTER or DROP.
  const std::int64_t schema_cookie = query_int("PRAGMA schema_version");
  journal_.emplace(open());
  EXPECT_EQ(query_int("PRAGMA schema_version"), schema_cookie);
}

// Going from version 1 to 2 adds an empty allowed_devices table and keeps the existing action and
// token rows unchanged.
TEST_F(ActionJournalTest, VersionOneGainsTheAllowlistAndKeepsItsRows) {
  std::filesystem::create_directories(db_path().parent_path());
  ASSERT_TRUE(raw().execute_script(version_1_schema));
  journal();
  EXPECT_EQ(query_int("PRAGMA user_version"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM allowed_devices"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE id = 'a' AND body = '{}'"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens WHERE device_id = 'd'"), 1);
}

// A user_version above 2 is left alone: it stays 7, and none of the version-2 statements run.
TEST_F(ActionJournalTest, LaterVersionOpensWithoutSchemaStatements) {
  std::filesystem::create_directories(db_path().parent_path());
  // Without allowed_devices: a step 2 would have created it.
  ASSERT_TRUE(raw().execute_script(std::string(version_1_schema) + "PRAGMA user_version = 7;"));
  journal();
  EXPECT_EQ(query_int("PRAGMA user_version"), 7);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'allowed_devices'"), 0);
}

// Two open failures map to two kinds. A plain file in the place of the data folder gives Io, with
// the ACTION_JOURNAL_IO prefix on its display text.
TEST_F(ActionJournalTest, OpenFailures) {
  // A file where the folder should be.
  std::ofstream(dir_.path() / "data") << "x";
  auto no_folder = open_action_journal_with(db_path(), clock_, default_retention_ms, sealer_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ActionJournalError::Kind::Io);
  EXPECT_TRUE(no_folder.error().display().starts_with("ACTION_JOURNAL_IO: ")) << no_folder.error().display();

  // 4096 bytes of 'x' fail SQLite's header check. The result is a Database error whose display
  // text is SQLite's own message after the prefix.
  const auto not_a_db = dir_.path() / "other" / "lan.db";
  std::filesystem::create_directories(not_a_db.parent_path());
  std::ofstream(not_a_db) << std::string(4096, 'x');
  auto garbage = open_action_journal_with(not_a_db, clock_, default_retention_ms, sealer_);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, ActionJournalError::Kind::Database);
  EXPECT_EQ(garbage.error().display(), "ACTION_JOURNAL_DATABASE: file is not a database");
}

// Worked example: now = start_ms + retention + 10000, so cutoff = start_ms + 10000. Only sequence
// 2, with outcome_ms = cutoff - 1, is older than the cutoff. Sequence 1, exactly at the cutoff,
// keeps its body, as do the row without outcome_ms, the waiting row and the recent one.
TEST_F(ActionJournalTest, PruneClearsSettledBodiesOlderThanTheRetention) {
  allow_both();
  append({queued(1, 1), queued(2, 2), queued(3, 3), queued(4, 4), queued(5, 5)});
  const std::int64_t now = start_ms + default_retention_ms + 10'000;
  const std::int64_t cutoff = now - default_retention_ms;
  // 1 settled at the cutoff, 2 one ms before it, 3 settled without outcome_ms,
  // 4 waiting and very old, 5 settled recently.
  exec("UPDATE actions SET state = 'relayed', outcome = '{}', outcome_ms = " + std::to_string(cutoff) +
       " WHERE sequence = 1;"
       "UPDATE actions SET state = 'refused', outcome = '{}', error_code = 'E', outcome_ms = " +
       std::to_string(cutoff - 1) +
       " WHERE sequence = 2;"
       "UPDATE actions SET state = 'conflict', outcome = '{}' WHERE sequence = 3;"
       "UPDATE actions SET received_ms = 0 WHERE sequence = 4;"
       "UPDATE actions SET state = 'relayed', outcome = '{}', outcome_ms = " +
       std::to_string(now) + " WHERE sequence = 5;");
  clock_->set_ms(now);
  // The prune returns the number of bodies it cleared. The second call returns 0, so a row that
  // was already cleared is not counted again.
  EXPECT_EQ(expect_ok(prune_action_journal(journal())), 1u);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE body IS NULL"), 1);
  // The prune clears body and outcome but keeps the row with its state and error_code.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE sequence = 2 AND body IS NULL AND outcome IS NULL "
                      "AND state = 'refused' AND error_code = 'E'"),
            1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 5);
  EXPECT_EQ(expect_ok(prune_action_journal(journal())), 0u);
}

// A has a waiting on_hub action, while B's only action is settled. After the retention has passed,
// A's token row stays and B's is deleted.
TEST_F(ActionJournalTest, PruneKeepsTokensThatWaitingActionsNeed) {
  allow_both();
  append({queued(1, 1)});
  append({queued(2, 1, test::device_b)}, test::device_b, test::token_b);
  // B's only action is settled; both tokens unseen for longer than the retention.
  const std::vector<RelayOutcome> settled = {
      {test::action_id(2), std::nullopt, json::Value(), model::ActionState::Relayed}};
  expect_ok(record_relay_outcomes(journal(), settled));
  clock_->set_ms(start_ms + default_retention_ms + 1);
  expect_ok(prune_action_journal(journal()));
  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM device_tokens WHERE device_id = '" + std::string(test::device_a) + "'"),
      1);
  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM device_tokens WHERE device_id = '" + std::string(test::device_b) + "'"),
      0);
}

// Pruning also happens on open: reopening after the clock has passed the retention clears the
// settled body without a call to prune_action_journal.
TEST_F(ActionJournalTest, PruneRunsAtOpen) {
  allow_both();
  append({queued(1, 1)});
  const std::vector<RelayOutcome> settled = {
      {test::action_id(1), std::nullopt, json::Value(), model::ActionState::Relayed}};
  expect_ok(record_relay_outcomes(journal(), settled));
  // The journal is closed before the clock moves, so the prune run by the next journal() sees the
  // later time.
  journal_.reset();
  clock_->set_ms(start_ms + default_retention_ms + 1);
  journal();
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE body IS NULL"), 1);
}

// Parsing matches the exact lower-case text. A change of case, a trailing space, an empty text and
// an unknown word each give a Corrupt error that names the text.
TEST(ActionJournalState, ParsesOnlyTheFourTexts) {
  EXPECT_EQ(parse_action_state("on_hub").value(), model::ActionState::OnHub);
  EXPECT_EQ(parse_action_state("relayed").value(), model::ActionState::Relayed);
  EXPECT_EQ(parse_action_state("refused").value(), model::ActionState::Refused);
  EXPECT_EQ(parse_action_state("conflict").value(), model::ActionState::Conflict);
  for (std::string_view text : {"On_Hub", "on_hub ", "", "pending"}) {
    auto state = parse_action_state(text);
    ASSERT_FALSE(state) << text;
    EXPECT_EQ(state.error().display(), "ACTION_JOURNAL_CORRUPT: state " + std::string(text));
  }
}

// Seals until told to throw, as a platform layer that fails abnormally.
TEST_F(ActionJournalTest, ThrowDuringAppendPoisonsEveryLaterCall) {
  // This journal uses the ThrowingSealer. The fixture's own journal() is a second journal on the
  // same file.
  auto shared = std::make_shared<ActionJournal>(open(std::make_shared<ThrowingSealer>()));
  allow_both();  // on the other journal: the allowlist is in the file
  testing::AsyncRig rig;
  // The append runs on the blocking pool. The sealer's throw inside the write comes back as an
  // error result carrying the sealer's message.
  auto first = rig.run([](runtime::BlockingPool& pool,
                          std::shared_ptr<ActionJournal> journal) -> boost::asio::awaitable<bool> {
    auto job = [journal] {
      const std::vector<QueuedAction> actions = {queued(1, 1)};
      return append_actions(*journal, test::device_a, test::token_a, actions);
    };
    auto result = co_await pool.run(std::move(job));
    co_return !result && result.error().message == "sealer crashed";
  }(rig.pool(), shared));
  EXPECT_TRUE(first);

  // After the throw, every later call on the same journal (counts, prune, authorization, relay
  // loads and a new append) returns this same LockPoisoned error.
  const ActionJournalError poisoned = journal_error_of(ActionJournalError::Kind::LockPoisoned);
  EXPECT_EQ(poisoned.display(), "ACTION_JOURNAL_LOCK_POISONED");
  EXPECT_EQ(count_actions_by_state(*shared).error(), poisoned);
  EXPECT_EQ(prune_action_journal(*shared).error(), poisoned);
  EXPECT_EQ(authorize_device(*shared, test::device_a, test::token_a).error(), poisoned);
  EXPECT_EQ(load_relay_batches(*shared, 10, 50).error(), poisoned);
  const std::vector<QueuedAction> actions = {queued(2, 2)};
  EXPECT_EQ(append_actions(*shared, test::device_a, test::token_a, actions).error(), poisoned);
  // The thrown append was rolled back.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens"), 0);
}

}  // namespace
}  // namespace hub_core::lan
