/*
 * Tests of parse_queued_action and its text and integer helpers. Each case starts from the valid
 * action that test::action_object(7, 9) builds. It adds, replaces or removes one key through
 * `with` and `without`, then parses the result with the request values device_a, till_1 and
 * assignment version 3. A refused action must name the first failing key and the list index passed
 * in. The helper rules for UUIDs, id text, dates, timestamps and integers are also checked on
 * their own.
 */
#include "hub-core/lan/store/queued_action.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/testing/action_journal_test_support.hpp"

namespace hub_core::lan {
namespace {

using test::action_object;

// Parses as element `index` of a request from device_a for till_1 at assignment version 3, so an
// action's own deviceId, tillId and assignmentVersion must match those three exactly to pass.
std::expected<QueuedAction, QueuedActionError> parse(json::Value value, std::uint64_t index = 0) {
  return parse_queued_action(index, std::move(value), test::device_a, test::till_1, 3);
}

// A valid action with `key` set to `value`; insert_or_assign replaces an existing key or adds a
// new one, which is how the unknown-key cases are made.
json::Value with(std::string_view key, json::Value value) {
  json::Value action = action_object(7, 9);
  action.as_object().insert_or_assign(std::string(key), std::move(value));
  return action;
}

// A valid action lacking `key`; erase_if removes every entry with that exact key, so none of it is
// left.
json::Value without(std::string_view key) {
  json::Value action = action_object(7, 9);
  auto& entries = action.as_object().entries();
  std::erase_if(entries, [&](const json::Object::Entry& e) { return e.key == key; });
  return action;
}

// A JSON array of `count` distinct UUID texts, action_id(0) up to action_id(count - 1); uuids(20)
// sits on the predecessor limit and uuids(21) is one past it.
json::Value uuids(std::size_t count) {
  json::Array list;
  for (std::size_t i = 0; i < count; ++i) list.emplace_back(test::action_id(static_cast<int>(i)));
  return json::Value(std::move(list));
}

// Reads a literal through the JSON reader, for numbers such as 3.0, 1e3 or 2^63 whose written form
// matters; the text must be valid JSON.
json::Value parsed(std::string_view text) {
  return json::parse_json(text).value();
}

// The record takes id, type and fingerprint from the posted keys, and till id and assignment
// version from the request. The whole posted object is kept as body and compared equal here.
TEST(QueuedAction, ValidActionBecomesItsRecord) {
  json::Value object = action_object(7, 9);
  auto action = parse(object);
  ASSERT_TRUE(action) << action.error().text();
  EXPECT_EQ(action->id, test::action_id(7));
  EXPECT_EQ(action->action_type, "sale.create");
  EXPECT_EQ(action->till_id, test::till_1);
  EXPECT_EQ(action->fingerprint, test::fingerprint_of(7));
  EXPECT_EQ(action->sequence, 9);
  EXPECT_EQ(action->assignment_version, 3);
  EXPECT_EQ(action->body, object);
}

// Each case changes one thing of a valid action; `field` is the key that
// must be refused, or empty when the action must pass.
TEST(QueuedAction, RulesInOrder) {
  // 2^63 - 1, the largest accepted sequence; the next value up, 9223372036854775808, no longer
  // fits signed 64 bits and is refused.
  const std::string max_i64 = "9223372036854775807";
  // The first character is swapped for an upper-case A; the test expects this refused, so
  // fingerprint hex must be lower case, unlike the id.
  const std::string upper_hex_fingerprint = "A" + test::fingerprint_of(1).substr(1);
  // Two good UUIDs then a null, so the list fails on an element and not on its length.
  json::Array with_null = uuids(2).as_array();
  with_null.emplace_back(nullptr);
  json::Array with_g = uuids(1).as_array();
  with_g.emplace_back("0000000g-0000-4000-8000-000000000001");
  std::string upper_device(test::device_a);
  // Upper-cases device_a byte by byte, with the unsigned char cast keeping std::toupper defined
  // for bytes above 127. The test expects this deviceId refused, so the match against the
  // request's device id is case-sensitive.
  for (char& c : upper_device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    json::Value action;
    std::string field;
  };
  // The first cases fix the order of checks. A non-object fails as "action", and an unknown key is
  // reported before a bad id. With two unknown keys the test expects alpha, though zeta was added
  // first. Keys match case-sensitively, so "ID" is unknown.
  const std::vector<Case> cases = {
      {"an array", parsed("[1,2]"), "action"},
      {"a text", json::Value("action"), "action"},
      {"null", json::Value(nullptr), "action"},
      {"extra key before a bad id", [] {
         json::Value a = with("note", json::Value("x"));
         a.as_object().insert_or_assign("id", json::Value("nope"));
         return a;
       }(),
       "unknown:note"},
      {"two extra keys", [] {
         json::Value a = with("zeta", json::Value(1));
         a.as_object().insert_or_assign("alpha", json::Value(1));
         return a;
       }(),
       "unknown:alpha"},
      {"key in another case", with("ID", json::Value(test::action_id(1))), "unknown:ID"},
      {"id in braces", with("id", json::Value("{" + test::action_id(1) + "}")), "id"},
      {"id without hyphens", with("id", json::Value("00000000a0000a4000a8000a000000000001")), "id"},
      {"id upper-case hex", with("id", json::Value("ABCDEF00-0000-4000-8000-00000000000A")), ""},
      {"id missing", without("id"), "id"},
      {"deviceId upper case", with("deviceId", json::Value(upper_device)), "deviceId"},
      {"deviceId a number", with("deviceId", json::Value(1)), "deviceId"},
      {"tillId of another till", with("tillId", json::Value(test::till_2)), "tillId"},
      {"assignmentVersion of another", with("assignmentVersion", json::Value(4)), "assignmentVersion"},
      {"assignmentVersion 3.0", with("assignmentVersion", parsed("3.0")), "assignmentVersion"},
      {"sequence 0", with("sequence", json::Value(0)), "sequence"},
      {"sequence -1", with("sequence", json::Value(-1)), "sequence"},
      {"sequence 1.5", with("sequence", parsed("1.5")), "sequence"},
      {"sequence 1e3", with("sequence", parsed("1e3")), "sequence"},
      {"sequence i64 max", with("sequence", parsed(max_i64)), ""},
      {"sequence above i64 max", with("sequence", parsed("9223372036854775808")), "sequence"},
      {"sequence a text", with("sequence", json::Value("5")), "sequence"},
      {"type empty", with("type", json::Value("")), "type"},
      {"type with a blank", with("type", json::Value("sale create")), "type"},
      {"type of 64 bytes", with("type", json::Value(std::string(64, 'a'))), ""},
      {"type of 65 bytes", with("type", json::Value(std::string(65, 'a'))), "type"},
      {"type with . - _", with("type", json::Value("a.B-9_z")), ""},
      {"schemaVersion 10", with("schemaVersion", json::Value(10)), ""},
      {"schemaVersion 11", with("schemaVersion", json::Value(11)), "schemaVersion"},
      {"schemaVersion 0", with("schemaVersion", json::Value(0)), "schemaVersion"},
      {"staffId a UUID", with("staffId", json::Value(test::action_id(2))), ""},
      {"staffId absent", without("staffId"), ""},
      {"staffId empty", with("staffId", json::Value("")), "staffId"},
      {"approverId a number", with("approverId", json::Value(1)), "approverId"},
      {"approverId null", with("approverId", json::Value(nullptr)), ""},
      {"catalogVersion 0", with("catalogVersion", json::Value(0)), ""},
      {"catalogVersion missing", without("catalogVersion"), "catalogVersion"},
      {"settingsVersion -1", with("settingsVersion", json::Value(-1)), "settingsVersion"},
      {"predecessorIds 20", with("predecessorIds", uuids(20)), ""},
      {"predecessorIds 21", with("predecessorIds", uuids(21)), "predecessorIds"},
      {"predecessorIds with null", with("predecessorIds", json::Value(with_null)), "predecessorIds"},
      {"predecessorIds with g", with("predecessorIds", json::Value(with_g)), "predecessorIds"},
      {"predecessorIds missing", without("predecessorIds"), "predecessorIds"},
      {"expectedRevision null", with("expectedRevision", json::Value(nullptr)), ""},
      {"expectedRevision 1", with("expectedRevision", json::Value(1)), ""},
      {"expectedRevision 0", with("expectedRevision", json::Value(0)), "expectedRevision"},
      {"payload an array", with("payload", parsed("[]")), "payload"},
      {"payload empty object", with("payload", parsed("{}")), ""},
      {"fingerprint upper hex", with("fingerprint", json::Value(upper_hex_fingerprint)), "fingerprint"},
      {"fingerprint of 63", with("fingerprint", json::Value(std::string(63, 'a'))), "fingerprint"},
      {"deviceTime of 16 bytes", with("deviceTime", json::Value("2024-05-01T10:00")), ""},
      {"deviceTime of 15 bytes", with("deviceTime", json::Value("2024-05-01T10:0")), "deviceTime"},
      {"deviceTime of 41 bytes", with("deviceTime", json::Value("2024-05-01T" + std::string(30, '0'))),
       "deviceTime"},
      {"deviceTime with a blank", with("deviceTime", json::Value("2024-05-01 10:00:00Z")), "deviceTime"},
      {"businessDate 2024-13-45", with("businessDate", json::Value("2024-13-45")), ""},
      {"businessDate 2024-5-01", with("businessDate", json::Value("2024-5-01")), "businessDate"},
      {"businessDate a timestamp", with("businessDate", json::Value("2024-05-01T00:00")), "businessDate"},
      {"clockJumpFlagged false", with("clockJumpFlagged", json::Value(false)), ""},
      {"clockJumpFlagged null", with("clockJumpFlagged", json::Value(nullptr)), "clockJumpFlagged"},
      {"clockJumpFlagged 0", with("clockJumpFlagged", json::Value(0)), "clockJumpFlagged"},
      // The earlier key decides when two are wrong.
      {"bad sequence and fingerprint", [] {
         // Sequence 0 and a bad fingerprint together; sequence is checked earlier, so it is the
         // key reported.
         json::Value a = with("sequence", json::Value(0));
         a.as_object().insert_or_assign("fingerprint", json::Value("x"));
         return a;
       }(),
       "sequence"},
  };
  // Every case is parsed as index 5, so each refusal must carry 5 back; an error that dropped the
  // index passed in would fail here.
  for (const Case& c : cases) {
    auto action = parse(c.action, 5);
    if (c.field.empty()) {
      // The streamed text is built only when the expectation fails, that is when `action` holds an
      // error, so error() is never read from a success.
      EXPECT_TRUE(action) << c.name << ": " << action.error().text();
    } else {
      ASSERT_FALSE(action) << c.name;
      EXPECT_EQ(action.error().field, c.field) << c.name;
      EXPECT_EQ(action.error().index, 5u) << c.name;
    }
  }
}

// The text joins a fixed prefix, the index and the field with colons: index 3 and the unknown key
// note give INVALID_QUEUED_ACTION:3:unknown:note.
TEST(QueuedAction, ErrorTextNamesIndexAndField) {
  auto action = parse(with("note", json::Value(1)), 3);
  ASSERT_FALSE(action);
  EXPECT_EQ(action.error().text(), "INVALID_QUEUED_ACTION:3:unknown:note");
}

// Either hex case passes is_uuid, while 35 bytes, a + for a hyphen, or a letter at offset 8 fail.
// Non-ASCII bytes fail valid_id_text. 0000-00-00 passes because ranges are unchecked. A timestamp
// of 11 + 29 = 40 bytes passes whatever follows the T.
TEST(QueuedAction, TextRules) {
  EXPECT_TRUE(is_uuid("0f8e2a64-5b1c-4d3e-9a7f-6c2b1d0e4f35"));
  EXPECT_TRUE(is_uuid("0F8E2A64-5B1C-4D3E-9A7F-6C2B1D0E4F35"));
  EXPECT_FALSE(is_uuid("0f8e2a64-5b1c-4d3e-9a7f-6c2b1d0e4f3"));
  EXPECT_FALSE(is_uuid("0f8e2a64-5b1c-4d3e-9a7f+6c2b1d0e4f35"));
  EXPECT_FALSE(is_uuid("0f8e2a64a5b1c-4d3e-9a7f-6c2b1d0e4f35"));
  EXPECT_FALSE(valid_id_text(""));
  EXPECT_FALSE(valid_id_text("caf\xc3\xa9"));
  EXPECT_TRUE(is_iso_date("0000-00-00"));
  EXPECT_FALSE(is_iso_date("2024/05/01"));
  EXPECT_TRUE(is_iso_timestamp("2024-05-01T" + std::string(29, 'x')));
}

// 5 passes at minimum 5 and fails at 6, and -5 passes at -5. 2^63 held unsigned overflows signed
// 64 bits, 5.0 is a real rather than an integer, and a null pointer stands for an absent key; each
// of these three gives none.
TEST(QueuedAction, IntegerRule) {
  const json::Value five(5);
  const json::Value minus(-5);
  const json::Value big(std::uint64_t{1} << 63);
  const json::Value real(5.0);
  EXPECT_EQ(json_int_at_least(&five, 5), 5);
  EXPECT_EQ(json_int_at_least(&five, 6), std::nullopt);
  EXPECT_EQ(json_int_at_least(&minus, -5), -5);
  EXPECT_EQ(json_int_at_least(&big, 0), std::nullopt);
  EXPECT_EQ(json_int_at_least(&real, 0), std::nullopt);
  EXPECT_EQ(json_int_at_least(nullptr, 0), std::nullopt);
}

}  // namespace
}  // namespace hub_core::lan
