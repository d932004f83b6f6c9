/*
 * Exercises the relay operations on a journal from the test fixture. The tests cover batch order
 * across devices and the cut at a change of till, version or token. They check that damaged rows
 * or tokens either skip one device or fail the whole load, and that outcomes settle only waiting
 * rows. They also check that the kept counts match a fresh table count after each kind of write,
 * and that status lookups answer only for a device's own actions.
 */
#include "hub-core/lan/store/action_journal_relay.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using model::ActionState;
using namespace test;

using Ids = std::vector<std::string>;

// Inclusive range: ids_of(1, 3) gives the ids of actions 1, 2 and 3.
Ids ids_of(int from, int to) {
  Ids ids;
  for (int n = from; n <= to; ++n) ids.push_back(action_id(n));
  return ids;
}

// One queued action for each n from `from` to `to` inclusive, all for one device, which defaults
// to device_a.
std::vector<QueuedAction> actions_of(int from, int to, std::string_view device = device_a) {
  std::vector<QueuedAction> actions;
  for (int n = from; n <= to; ++n) actions.push_back(queued(n, n, device));
  return actions;
}

// Marks every given id Relayed with the outcome "ok" and no error code.
std::vector<RelayOutcome> relayed(const Ids& ids) {
  std::vector<RelayOutcome> outcomes;
  for (const auto& id : ids) outcomes.push_back({id, std::nullopt, json::Value("ok"), ActionState::Relayed});
  return outcomes;
}

// Device a's actions are received at 2000 and device b's later append at 1000. Because b's oldest
// waiting action is earlier, b's batch comes first, and a limit of one device keeps only b.
TEST_F(ActionJournalTest, DevicesComeInOrderOfTheirOldestWaitingAction) {
  allow_both();
  clock_->set_ms(2000);
  append(actions_of(1, 2));
  clock_->set_ms(1000);
  append(actions_of(3, 3, device_b), device_b, token_b);

  auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].device_id, device_b);
  EXPECT_EQ(batches[0].device_token, token_b);
  EXPECT_EQ(batches[0].ids, ids_of(3, 3));
  EXPECT_EQ(batches[1].device_id, device_a);
  EXPECT_EQ(batches[1].device_token, token_a);
  EXPECT_EQ(batches[1].till_id, test::till_1);
  EXPECT_EQ(batches[1].assignment_version, 3);
  EXPECT_EQ(batches[1].ids, ids_of(1, 2));
  EXPECT_EQ(batches[1].bodies, (std::vector<json::Value>{action_object(1, 1), action_object(2, 2)}));

  auto first_only = expect_ok(load_relay_batches(journal(), 1, 50));
  ASSERT_EQ(first_only.size(), 1u);
  EXPECT_EQ(first_only[0].device_id, device_b);
  // Reading changes nothing.
  EXPECT_EQ(expect_ok(load_relay_batches(journal(), 10, 50)), batches);
}

// Each case changes one column on sequence 3 only. The first batch is cut to 1 and 2. Once those
// settle, the next batch is 3 alone, since 4 and 5 still carry the old value.
TEST_F(ActionJournalTest, BatchEndsAtAChangeOfTillVersionOrToken) {
  allow_both();
  struct Case {
    std::string name;
    std::string column;  // changed on sequence 3 only
    std::string value;
  };
  const std::vector<Case> cases = {
      {"till", "till_id", "'" + std::string(test::till_2) + "'"},
      {"assignment version", "assignment_version", "4"},
      {"token", "token_hash", "'" + sha256_digest("rotated") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM actions; DELETE FROM device_tokens;");
    append(actions_of(1, 5));
    exec("UPDATE actions SET " + c.column + " = " + c.value + " WHERE sequence = 3");
    // A changed token hash needs its own device_tokens row. Without it, sealed_token finds no row
    // and the load fails with a Database error instead of cutting the batch.
    if (c.column == "token_hash") {
      exec("INSERT INTO device_tokens SELECT device_id, '" + sha256_digest("rotated") +
           "', token_sealed, first_seen_ms, last_seen_ms FROM device_tokens");
    }
    auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].ids, ids_of(1, 2));
    EXPECT_EQ(expect_ok(record_relay_outcomes(journal(), relayed(batches[0].ids))), 2u);
    batches = expect_ok(load_relay_batches(journal(), 10, 50));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].ids, ids_of(3, 3));
  }
}

// Ids 60 down to 1 are appended across two calls, yet the batch holds ids 1 to 50. This shows the
// batch follows the stored sequence and the max_actions limit of 50.
TEST_F(ActionJournalTest, BatchHoldsTheLowestSequencesUpToTheLimit) {
  allow_both();
  std::vector<QueuedAction> all;
  for (int n = 60; n >= 1; --n) all.push_back(queued(n, n));
  append(std::vector<QueuedAction>(all.begin(), all.begin() + 30));
  append(std::vector<QueuedAction>(all.begin() + 30, all.end()));
  auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].ids, ids_of(1, 50));
  EXPECT_EQ(batches[0].bodies.size(), 50u);
  // Limits beyond the signed range are that range's maximum.
  auto unbounded = expect_ok(load_relay_batches(journal(), UINT64_MAX, UINT64_MAX));
  ASSERT_EQ(unbounded.size(), 1u);
  EXPECT_EQ(unbounded[0].ids.size(), 60u);
}

// Device a's sealed token is replaced with bytes that cannot be unsealed. Device b's batch is
// still returned, and exactly one warning names device a with the Secret error text.
TEST_F(ActionJournalTest, UnreadableTokenSkipsOnlyItsDevice) {
  allow_both();
  append(actions_of(1, 1));
  append(actions_of(2, 2, device_b), device_b, token_b);
  exec("UPDATE device_tokens SET token_sealed = x'0102030405' WHERE device_id = '" + std::string(device_a) +
       "'");
  logging::LogCapture capture;
  auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].device_id, device_b);
  const auto warnings = capture.find("hub_core::lan::journal", "device token unreadable; skipping device");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_EQ(warnings[0].field_value("device_id"), std::string(device_a));
  EXPECT_EQ(warnings[0].field_value("error"),
            "ACTION_JOURNAL_SECRET:DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)");
}

// The sealed token is replaced with bytes that unseal but are not valid UTF-8. With device a the
// only device appended, the load returns no batches.
TEST_F(ActionJournalTest, TokenThatIsNoUtf8SkipsItsDevice) {
  allow_both();
  append(actions_of(1, 1));
  const auto sealed = cloud::seal_secret(*sealer_, cloud::secret_bytes_of("\xff\xfe")).value();
  auto connection = raw();
  auto update = connection.prepare("UPDATE device_tokens SET token_sealed = ?1").value();
  ASSERT_TRUE(update.bind_blob(1, sealed));
  ASSERT_TRUE(update.execute());
  logging::LogCapture capture;
  EXPECT_TRUE(expect_ok(load_relay_batches(journal(), 10, 50)).empty());
  const auto warnings = capture.find("hub_core::lan::journal", "device token unreadable");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_value("error"), "ACTION_JOURNAL_SECRET:TOKEN_NOT_UTF8");
}

// Each damage fails the whole load, even though device b's rows are intact. An empty display text
// means only the error kind is compared.
TEST_F(ActionJournalTest, BrokenWaitingRowsFailTheWholeCall) {
  allow_both();
  struct Case {
    std::string name;
    std::string damage;
    ActionJournalError::Kind kind;
    std::string display;  // empty: only the kind is checked
  };
  const std::vector<Case> cases = {
      {"no body", "UPDATE actions SET body = NULL WHERE sequence = 2", ActionJournalError::Kind::Corrupt,
       "ACTION_JOURNAL_CORRUPT: on_hub " + action_id(2) + " has no body"},
      {"body no JSON", "UPDATE actions SET body = '[' WHERE sequence = 1", ActionJournalError::Kind::Corrupt,
       ""},
      {"no token row", "DELETE FROM device_tokens", ActionJournalError::Kind::Database, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM actions; DELETE FROM device_tokens;");
    append(actions_of(1, 2));
    append(actions_of(3, 3, device_b), device_b, token_b);
    exec(c.damage);
    auto batches = load_relay_batches(journal(), 10, 50);
    ASSERT_FALSE(batches);
    EXPECT_EQ(batches.error().kind, c.kind);
    if (!c.display.empty()) {
      EXPECT_EQ(batches.error().display(), c.display);
    }
  }
}

// The clock advances 50 ms, so settled rows get outcome_ms equal to start_ms + 50. Of the four
// outcomes, 1 and 2 change, 3 is skipped as on_hub, and 99 matches no row, giving 2. A second
// identical call gives 0.
TEST_F(ActionJournalTest, OutcomesSettleOnlyWaitingActions) {
  allow_both();
  append(actions_of(1, 3));
  clock_->advance_ms(50);
  json::Object cloud_entry;
  cloud_entry.insert_or_assign("status", json::Value("refused"));
  cloud_entry.insert_or_assign("errorCode", json::Value("STOCK"));
  const std::vector<RelayOutcome> outcomes = {
      {action_id(1), std::nullopt, json::Value("ok"), ActionState::Relayed},
      {action_id(2), "STOCK", json::Value(cloud_entry), ActionState::Refused},
      {action_id(3), std::nullopt, json::Value(), ActionState::OnHub},
      {action_id(99), std::nullopt, json::Value(), ActionState::Conflict},
  };
  EXPECT_EQ(expect_ok(record_relay_outcomes(journal(), outcomes)), 2u);
  EXPECT_EQ(expect_ok(record_relay_outcomes(journal(), outcomes)), 0u);
  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM actions WHERE sequence = 2 AND state = 'refused' AND error_code = "
                "'STOCK' AND outcome = '{\"errorCode\":\"STOCK\",\"status\":\"refused\"}' AND outcome_ms = " +
                std::to_string(test::start_ms + 50) + " AND updated_ms = outcome_ms"),
      1);
  // Action 3 is left waiting with no outcome time, so it alone forms the next batch.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE state = 'on_hub' AND outcome_ms IS NULL"), 1);

  const std::vector<RelayOutcome> all_on_hub = {
      {action_id(3), std::nullopt, json::Value(), ActionState::OnHub}};
  EXPECT_EQ(expect_ok(record_relay_outcomes(journal(), all_on_hub)), 0u);

  auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].ids, ids_of(3, 3));
}

// The table counted afresh, through a second connection.
model::ActionCounts counted_rows(store::Connection connection) {
  // Counts the table directly by state, so any state with no rows stays zero.
  model::ActionCounts counts;
  auto statement = connection.prepare("SELECT state, COUNT(*) FROM actions GROUP BY state").value();
  while (statement.step().value()) {
    const auto state = parse_action_state(statement.read_text(0).value()).value();
    const auto count = static_cast<std::uint64_t>(statement.read_int64(1).value());
    switch (state) {
      case ActionState::OnHub: counts.on_hub = count; break;
      case ActionState::Relayed: counts.relayed = count; break;
      case ActionState::Refused: counts.refused = count; break;
      case ActionState::Conflict: counts.conflict = count; break;
    }
  }
  return counts;
}

// After each step, the journal's kept counts must equal a fresh GROUP BY count taken through a
// separate connection.
TEST_F(ActionJournalTest, KeptCountsEqualAFreshCountAfterEveryWrite) {
  const auto check = [&](std::string_view step, model::ActionCounts expected) {
    SCOPED_TRACE(step);
    EXPECT_EQ(expect_ok(count_actions_by_state(journal())), expected);
    EXPECT_EQ(counted_rows(raw()), expected);
  };
  check("empty", {});
  allow_both();
  append(actions_of(1, 4));
  append(actions_of(5, 5, device_b), device_b, token_b);
  check("appended", {.on_hub = 5});
  // Appending the same actions again stores nothing new, so the count stays at 5.
  append(actions_of(1, 4));
  check("repeated", {.on_hub = 5});

  // Action 2's id again with another body: a conflict, nothing stored; 6 is new.
  std::vector<QueuedAction> clash{queued(2, 9), queued(6, 10)};
  clash[0].body.as_object().insert_or_assign("note", json::Value("other"));
  const auto clashed = append(clash);
  EXPECT_EQ(clashed.conflicts, ids_of(2, 2));
  check("conflicting append", {.on_hub = 6});

  // Actions 1 and 2 are relayed, 3 refused and 4 a conflict, while 5 is skipped as on_hub. That
  // leaves 5 and 6 waiting: on_hub 2.
  const std::vector<RelayOutcome> outcomes = {
      {action_id(1), std::nullopt, json::Value(), ActionState::Relayed},
      {action_id(2), std::nullopt, json::Value(), ActionState::Relayed},
      {action_id(3), "REFUSED", json::Value(), ActionState::Refused},
      {action_id(4), std::nullopt, json::Value(), ActionState::Conflict},
      {action_id(5), std::nullopt, json::Value(), ActionState::OnHub},
  };
  expect_ok(record_relay_outcomes(journal(), outcomes));
  check("relay outcomes", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});
  // Settled rows stay as they are when an outcome comes again.
  expect_ok(record_relay_outcomes(
      journal(), std::vector<RelayOutcome>{{action_id(1), "LATE", json::Value(), ActionState::Refused}}));
  check("settled again", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});

  // The clock moves past the default retention from start_ms; pruning at that time leaves every
  // count unchanged.
  clock_->set_ms(start_ms + default_retention_ms + 1);
  expect_ok(prune_action_journal(journal()));
  check("pruned", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});
  // 7 is inserted, then the stored body of 6 cannot be read: the whole batch rolls back.
  exec("UPDATE actions SET body = '{' WHERE id = '" + action_id(6) + "'");
  // Action 7 is inserted before action 6's damaged body fails to read. The whole append rolls
  // back, so 7 is never counted.
  std::vector<QueuedAction> broken{queued(7, 11), queued(6, 10)};
  EXPECT_FALSE(append_actions(journal(), device_a, token_a, broken).has_value());
  check("rolled back", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});

  expect_ok(sync_allowed_devices(
      journal(),
      std::vector<AllowedDevice>{{std::string(device_b), sha256_digest(token_b), AllowedDeviceKind::Till}}));
  check("device removed from the allowlist", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});

  // A reopened journal counts the table once.
  journal_.reset();
  check("reopened", {.on_hub = 2, .relayed = 2, .refused = 1, .conflict = 1});
}

// A stored state the journal cannot parse makes the reopened journal's counts a Corrupt error
// naming that state. Appending still succeeds afterwards.
TEST_F(ActionJournalTest, AStateTheOpenCannotReadLeavesTheCountsUnknown) {
  allow_both();
  append(actions_of(1, 2));
  exec("UPDATE actions SET state = 'lost' WHERE sequence = 2");
  journal_.reset();
  EXPECT_EQ(count_actions_by_state(journal()).error().display(), "ACTION_JOURNAL_CORRUPT: state lost");
  // The rest of the journal works on.
  EXPECT_EQ(append(actions_of(3, 3)).inserted, 1u);
}

TEST_F(ActionJournalTest, StatusOfADevicesOwnActions) {
  allow_both();
  append(actions_of(1, 2));
  append(actions_of(3, 3, device_b), device_b, token_b);
  const std::vector<RelayOutcome> outcomes = {{action_id(1), "E1", json::Value(7), ActionState::Refused}};
  expect_ok(record_relay_outcomes(journal(), outcomes));

  // The request mixes a repeated id, device b's action 3 and an unknown id 42. The answer keeps
  // request order, repeats action 2, and drops 3 and 42.
  const Ids asked = {action_id(2), action_id(3), action_id(1), action_id(42), action_id(2)};
  auto list = expect_ok(action_status(journal(), device_a, token_a, asked));
  ASSERT_TRUE(list);
  const std::vector<model::ActionStatus> expected = {
      {action_id(2), ActionState::OnHub, std::nullopt, std::nullopt},
      {action_id(1), ActionState::Refused, "E1", json::Value(7)},
      {action_id(2), ActionState::OnHub, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*list, expected);

  // A listed device with another device's token gets an empty answer, while an unknown device gets
  // HUB_DEVICE_NOT_SYNCED.
  EXPECT_EQ(expect_ok(action_status(journal(), device_a, token_b, asked)), std::nullopt);
  EXPECT_EQ(action_status(journal(), "unknown", token_a, asked).error().display(), "HUB_DEVICE_NOT_SYNCED");

  exec("UPDATE actions SET outcome = '{' WHERE sequence = 1");
  EXPECT_EQ(action_status(journal(), device_a, token_a, asked).error().kind,
            ActionJournalError::Kind::Corrupt);
}

}  // namespace
}  // namespace hub_core::lan
