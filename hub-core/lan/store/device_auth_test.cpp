/*
 * Tests the LAN device checks and the journal append against the fixture's journal. Each test
 * first fills the allowlist, either with sync_allowed_devices or through allow_both, and then
 * calls authorize_device, the token and device lookups, or append_actions. It checks both the
 * returned result and the rows left in the tables, read through query_int or a raw connection. The
 * cases cover replacing the allowlist, refusals that write nothing, the sealed token row, repeat
 * and conflict rules (including pruned bodies), rollback after a seal failure or an unreadable
 * stored body, and two threads appending at once.
 */
#include "hub-core/lan/store/device_auth.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"

namespace hub_core::lan {
namespace {

using namespace test;

using Ids = std::vector<std::string>;

// The first two inputs must give exact digests; the two-byte view holding a zero byte only has to
// come back as 64 hex digits.
TEST(Sha256Digest, KnownVectors) {
  EXPECT_EQ(sha256_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_digest(std::string_view("\0\xff", 2)).size(), 64u);
}

TEST_F(ActionJournalTest, DeviceChecks) {
  // The hash stored for upper-1 is upper-cased, so it never matches the lower-case digest of the
  // token "upper": that device is listed but NotPaired, and its token counts as not allowed.
  std::string upper_hash = sha256_digest("upper");
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<AllowedDevice> devices = {
      {"till-1", sha256_digest("t1"), AllowedDeviceKind::Till},
      {"kitchen-1", sha256_digest("k1"), AllowedDeviceKind::Kitchen},
      {"upper-1", upper_hash, AllowedDeviceKind::Till},
  };
  expect_ok(sync_allowed_devices(journal(), devices));

  struct Case {
    std::string device;
    std::string token;
    DeviceAuth auth;
    bool token_allowed;
    bool device_allowed;
  };
  // Device ids match case-sensitively, so TILL-1 is NotSynced and unlisted while its token t1 is
  // still allowed; a kitchen token on till-1, or a kitchen device with its own token, is NotPaired
  // but still an allowed token.
  const std::vector<Case> cases = {
      {"till-1", "t1", DeviceAuth::Allowed, true, true},
      {"till-1", "k1", DeviceAuth::NotPaired, true, true},
      {"TILL-1", "t1", DeviceAuth::NotSynced, true, false},
      {"kitchen-1", "k1", DeviceAuth::NotPaired, true, true},
      {"upper-1", "upper", DeviceAuth::NotPaired, false, true},
      {"other", "nothing", DeviceAuth::NotSynced, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expect_ok(authorize_device(journal(), c.device, c.token)), c.auth)
        << c.device << " " << c.token;
    EXPECT_EQ(expect_ok(is_token_allowed(journal(), c.token)), c.token_allowed) << c.token;
    EXPECT_EQ(expect_ok(is_device_allowed(journal(), c.device)), c.device_allowed) << c.device;
  }

  // The kitchen device may read with its token but not append.
  const std::vector<QueuedAction> actions = {queued(1, 1, "kitchen-1")};
  // append_actions refuses a kitchen device with the TILL_NOT_PAIRED error instead of returning an
  // outcome.
  EXPECT_EQ(append_actions(journal(), "kitchen-1", "k1", actions).error().display(), "TILL_NOT_PAIRED");
}

TEST_F(ActionJournalTest, SyncReplacesTheWholeList) {
  // Device a appears twice and the later kitchen entry with token 3 wins, so the table holds two
  // rows and a with token 3 is NotPaired.
  const std::vector<AllowedDevice> first = {
      {"a", sha256_digest("1"), AllowedDeviceKind::Till},
      {"b", sha256_digest("2"), AllowedDeviceKind::Till},
      {"a", sha256_digest("3"), AllowedDeviceKind::Kitchen},
  };
  expect_ok(sync_allowed_devices(journal(), first));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM allowed_devices"), 2);
  EXPECT_EQ(expect_ok(authorize_device(journal(), "a", "3")), DeviceAuth::NotPaired);  // kitchen now
  // synced_ms records the clock at the sync; after 5 ms a second sync that lists b unchanged still
  // moves it to start_ms + 5, so each sync rewrites the rows it keeps.
  EXPECT_EQ(query_int("SELECT synced_ms FROM allowed_devices WHERE device_id = 'b'"), test::start_ms);

  clock_->advance_ms(5);
  const std::vector<AllowedDevice> second = {{"b", sha256_digest("2"), AllowedDeviceKind::Till}};
  expect_ok(sync_allowed_devices(journal(), second));
  // Device a is missing from the second list, so it has dropped out entirely.
  EXPECT_EQ(expect_ok(authorize_device(journal(), "a", "3")), DeviceAuth::NotSynced);
  EXPECT_EQ(query_int("SELECT synced_ms FROM allowed_devices WHERE device_id = 'b'"), test::start_ms + 5);

  // An empty list empties the table.
  expect_ok(sync_allowed_devices(journal(), std::vector<AllowedDevice>{}));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM allowed_devices"), 0);
}

// Only device_a is listed, as a kitchen device: device_b is refused as not synced and device_a as
// not paired. After allow_both, a wrong token for device_a is refused too. None of the refusals
// leaves a token row or an action.
TEST_F(ActionJournalTest, RefusedDevicesWriteNothing) {
  const std::vector<AllowedDevice> devices = {
      {std::string(device_a), sha256_digest(token_a), AllowedDeviceKind::Kitchen}};
  expect_ok(sync_allowed_devices(journal(), devices));
  const std::vector<QueuedAction> actions = {queued(1, 1)};
  struct Case {
    std::string device;
    std::string token;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{std::string(device_b), std::string(token_b), "HUB_DEVICE_NOT_SYNCED"},
                         {std::string(device_a), std::string(token_a), "TILL_NOT_PAIRED"}}) {
    auto outcome = append_actions(journal(), c.device, c.token, actions);
    ASSERT_FALSE(outcome) << c.device;
    EXPECT_EQ(outcome.error().display(), c.error);
  }
  allow_both();
  auto other_hash = append_actions(journal(), device_a, "another token", actions);
  ASSERT_FALSE(other_hash);
  EXPECT_EQ(other_hash.error().display(), "TILL_NOT_PAIRED");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 0);
}

TEST_F(ActionJournalTest, NewActionsAreStoredOnHub) {
  allow_both();
  const AppendOutcome outcome = append({queued(1, 1), queued(2, 2)});
  EXPECT_EQ(outcome, (AppendOutcome{{action_id(1), action_id(2)}, {}, 2}));
  // Each new row is on_hub, received and updated at the fixture's start time, with no outcome yet,
  // and carries the token's hash and the fixture's till and assignment version.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE state = 'on_hub' AND received_ms = " +
                      std::to_string(test::start_ms) +
                      " AND updated_ms = received_ms AND outcome IS NULL AND "
                      "error_code IS NULL AND outcome_ms IS NULL AND token_hash = '" +
                      sha256_digest(token_a) + "' AND till_id = '" + std::string(test::till_1) +
                      "' AND assignment_version = 3"),
            2);
  auto connection = raw();
  // The body column holds the posted object written as JSON text.
  auto row = connection.prepare("SELECT body FROM actions WHERE sequence = 1").value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.read_text(0).value(), json::json_value_to_text(action_object(1, 1)));

  // The token is stored sealed, and only once.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens WHERE first_seen_ms = last_seen_ms"), 1);
  // The sealed blob must not contain the token as plain bytes, yet unsealing it with the fixture's
  // sealer gives the token back.
  auto token_row = connection.prepare("SELECT token_sealed FROM device_tokens").value();
  ASSERT_TRUE(token_row.step().value());
  const auto sealed = token_row.read_blob(0).value();
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find(token_a), std::string::npos);
  auto plain = cloud::unseal_secret(*sealer_, sealed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), token_a);
}

// One table over the ways a posted action meets what the journal holds.
TEST_F(ActionJournalTest, RepeatsAndConflicts) {
  // Builds action n at the given sequence, applies one edit to its object and queues it, giving a
  // body that differs from the stored one under the same id.
  auto changed = [](int n, std::int64_t sequence, auto change) {
    json::Value object = action_object(n, sequence);
    change(object.as_object());
    return queued(std::move(object));
  };
  struct Case {
    std::string name;
    std::vector<QueuedAction> before;  // appended first, by device A
    std::vector<QueuedAction> posted;  // then by `device`
    std::string device;
    AppendOutcome expected;
  };
  const std::string a(device_a);
  const std::string b(device_b);
  // A repeat must equal the stored body as a JSON value. Key order does not matter, but an added
  // false flag, a number turned into a double, or the same id posted by the other device is a
  // conflict. inserted counts only rows written: in the mid-batch case ids 1 and 3 go in around
  // the conflicting id 2, giving 2. A duplicate id within one batch is accepted as a repeat of its
  // first copy, or is a conflict if it was changed.
  const std::vector<Case> cases = {
      {"a batch twice",
       {queued(1, 1), queued(2, 2)},
       {queued(1, 1), queued(2, 2)},
       a,
       {{action_id(1), action_id(2)}, {}, 0}},
      {"another device's id, same body", {queued(1, 1)}, {queued(1, 1)}, b, {{}, {action_id(1)}, 0}},
      {"a new id on a taken sequence", {queued(1, 1)}, {queued(2, 1)}, a, {{}, {action_id(2)}, 0}},
      {"another key order",
       {queued(1, 1)},
       {[] {
         // Built in reverse: an object keeps its keys sorted whatever the order put.
         json::Object reversed;
         auto entries = action_object(1, 1).as_object().entries();
         for (auto it = entries.rbegin(); it != entries.rend(); ++it)
           reversed.insert_or_assign(it->key, it->value);
         return queued(json::Value(std::move(reversed)));
       }()},
       a,
       {{action_id(1)}, {}, 0}},
      {"clockJumpFlagged absent vs false",
       {queued(1, 1)},
       {changed(1, 1, [](json::Object& o) { o.insert_or_assign("clockJumpFlagged", json::Value(false)); })},
       a,
       {{}, {action_id(1)}, 0}},
      {"1 vs 1.0 in the payload",
       {queued(1, 1)},
       {changed(1, 1,
                [](json::Object& o) {
                  // Turning the amount into a double makes the posted object unequal to the stored
                  // one.
                  o.find("payload")->as_object().insert_or_assign("totalPiastres", json::Value(12500.0));
                })},
       a,
       {{}, {action_id(1)}, 0}},
      {"conflict mid-batch",
       {queued(2, 5)},
       {queued(1, 1),
        changed(2, 5, [](json::Object& o) { o.insert_or_assign("schemaVersion", json::Value(2)); }),
        queued(3, 3)},
       a,
       {{action_id(1), action_id(3)}, {action_id(2)}, 2}},
      {"one id twice in a batch", {}, {queued(1, 1), queued(1, 1)}, a, {{action_id(1), action_id(1)}, {}, 1}},
      {"one id twice, the second changed",
       {},
       {queued(1, 1),
        changed(1, 1, [](json::Object& o) { o.insert_or_assign("catalogVersion", json::Value(5)); })},
       a,
       {{action_id(1)}, {action_id(1)}, 1}},
  };
  allow_both();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty action and token tables, while the allowlist from allow_both
    // stays.
    exec("DELETE FROM actions; DELETE FROM device_tokens;");
    if (!c.before.empty()) append(c.before);
    const std::string token(c.device == a ? token_a : token_b);
    EXPECT_EQ(append(c.posted, c.device, token), c.expected);
  }
}

TEST_F(ActionJournalTest, PrunedRepeatMatchesOnSequenceTypeAndFingerprint) {
  allow_both();
  append({queued(1, 1)});
  // A null body stands for a pruned row. From then on a repeat is judged only by sequence, type
  // and fingerprint: a changed catalogVersion is accepted, but a changed type, fingerprint or
  // sequence is a conflict, and none of them adds a row.
  exec("UPDATE actions SET body = NULL, state = 'relayed'");
  json::Value other_rest = action_object(1, 1);
  other_rest.as_object().insert_or_assign("catalogVersion", json::Value(99));
  json::Value other_type = action_object(1, 1);
  other_type.as_object().insert_or_assign("type", json::Value("sale.void"));
  json::Value other_fingerprint = action_object(1, 1);
  other_fingerprint.as_object().insert_or_assign("fingerprint", json::Value(test::fingerprint_of(2)));
  EXPECT_EQ(append({queued(other_rest)}).accepted, Ids{action_id(1)});
  EXPECT_EQ(append({queued(other_type)}).conflicts, Ids{action_id(1)});
  EXPECT_EQ(append({queued(other_fingerprint)}).conflicts, Ids{action_id(1)});
  json::Value other_sequence = action_object(1, 2);
  EXPECT_EQ(append({queued(other_sequence)}).conflicts, Ids{action_id(1)});
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 1);
}

TEST_F(ActionJournalTest, RepeatMovesOnlyLastSeen) {
  allow_both();
  append({queued(1, 1)});
  clock_->advance_ms(1000);
  // A repeat inserts nothing and leaves the action's updated_ms at its first value, but moves the
  // token's last_seen_ms forward by the 1000 ms the clock advanced.
  EXPECT_EQ(append({queued(1, 1)}).inserted, 0u);
  EXPECT_EQ(query_int("SELECT last_seen_ms - first_seen_ms FROM device_tokens"), 1000);
  EXPECT_EQ(query_int("SELECT updated_ms FROM actions"), test::start_ms);
}

TEST_F(ActionJournalTest, NewTokenGetsItsOwnRow) {
  allow_both();
  append({queued(1, 1)});
  const std::vector<AllowedDevice> rotated = {
      {std::string(device_a), sha256_digest("rotated"), AllowedDeviceKind::Till}};
  expect_ok(sync_allowed_devices(journal(), rotated));
  clock_->advance_ms(7);
  // The rotated token gets its own device_tokens row, first seen at start_ms + 7, next to the old
  // one. The action posted with it records the new hash.
  append({queued(2, 2)}, device_a, "rotated");
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens"), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM device_tokens WHERE token_hash = '" + sha256_digest("rotated") +
                      "' AND first_seen_ms = " + std::to_string(test::start_ms + 7) +
                      " AND last_seen_ms = first_seen_ms"),
            1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions WHERE sequence = 2 AND token_hash = '" +
                      sha256_digest("rotated") + "'"),
            1);
}

TEST_F(ActionJournalTest, SealFailureWritesNothing) {
  // A sealer whose key file cannot be made: its folder is a file.
  std::ofstream(dir_.path() / "blocked") << "x";
  // The key's folder path is an ordinary file, so the key cannot be created; the append fails with
  // a Secret error and leaves no action row.
  auto blocked = std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "blocked" / "seal.key");
  ActionJournal journal = open(blocked);
  allow_both();
  const std::vector<QueuedAction> actions = {queued(1, 1)};
  auto outcome = append_actions(journal, device_a, token_a, actions);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ActionJournalError::Kind::Secret);
  EXPECT_TRUE(outcome.error().display().starts_with("ACTION_JOURNAL_SECRET:DPAPI_PROTECT_FAILED:"))
      << outcome.error().display();
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 0);
}

TEST_F(ActionJournalTest, BodiesReadBackEqualToThemselves) {
  allow_both();
  json::Value object = action_object(1, 1);
  // Edge numbers survive storage: 64-bit extremes, negative zero, the largest and smallest
  // doubles, and a nested array. A repost is therefore an exact repeat, and the relay batch reads
  // back the same value.
  const json::Value payload =
      json::parse_json(R"({"max":18446744073709551615,"min":-9223372036854775808,"neg":-7,)"
                       R"("zero":-0,"big":1e300,"tiny":5e-324,"third":0.3333333333333333,)"
                       R"("nested":[{"b":1,"a":[1.5,-0.0,0]}]})")
          .value();
  object.as_object().insert_or_assign("payload", payload);
  append({queued(object)});
  EXPECT_EQ(append({queued(object)}), (AppendOutcome{{action_id(1)}, {}, 0}));
  auto batches = expect_ok(load_relay_batches(journal(), 10, 50));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].bodies, std::vector<json::Value>{object});
}

TEST_F(ActionJournalTest, StoredBodyThatIsNoJsonFailsTheBatch) {
  allow_both();
  append({queued(1, 1)});
  exec("UPDATE actions SET body = '{\"id\":'");
  // Action 2 is new and is inserted first. Action 1 then needs its stored body parsed, which fails
  // as Corrupt and takes action 2 back out with the rest of the transaction.
  const std::vector<QueuedAction> actions = {queued(2, 2), queued(1, 1)};
  auto outcome = append_actions(journal(), device_a, token_a, actions);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, ActionJournalError::Kind::Corrupt);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM actions"), 1);  // action 2 rolled back
}

TEST_F(ActionJournalTest, ConcurrentAppendsNeverInterleave) {
  allow_both();
  constexpr int batches = 20;
  constexpr int size = 10;
  auto post = [&](int thread) {
    for (int b = 0; b < batches; ++b) {
      std::vector<QueuedAction> actions;
      for (int i = 0; i < size; ++i) {
        // Thread 0 uses sequences 1 to 200 and thread 1 uses 1001 to 1200, so the threads never
        // share one; for example, thread 1, batch 2, i 3 gives 1024.
        const int sequence = thread * 1000 + b * size + i + 1;
        actions.push_back(queued(sequence, sequence));
      }
      auto outcome = append_actions(journal(), device_a, token_a, actions);
      EXPECT_TRUE(outcome && outcome->inserted == size);
      clock_->advance_ms(1);
    }
  };
  journal();
  std::thread first(post, 0);
  std::thread second(post, 1);
  first.join();
  second.join();
  // In row order, each run of one batch is whole: its ten rows follow one another.
  auto connection = raw();
  auto rows = connection.prepare("SELECT sequence FROM actions ORDER BY rowid").value();
  std::vector<std::int64_t> order;
  while (rows.step().value()) order.push_back(rows.read_int64(0).value());
  // Two threads of 20 batches of 10 actions give 400 rows, all inserted.
  ASSERT_EQ(order.size(), std::size_t{2 * batches * size});
  for (std::size_t i = 0; i < order.size(); i += size) {
    for (std::size_t j = 1; j < size; ++j) EXPECT_EQ(order[i + j], order[i] + static_cast<std::int64_t>(j));
  }
}

}  // namespace
}  // namespace hub_core::lan
