#include "hub-core/lan/relay/relay_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using model::ActionState;

json::Value parsed(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

RelayBatch batch(std::string device, std::vector<std::string> ids) {
  RelayBatch out{std::move(device), "tok", "till-1", std::move(ids), {}, 7};
  for (const auto& id : out.ids) out.bodies.push_back(json::Object::from_entries({{"id", id}}));
  return out;
}

const std::vector<RelayBatch> kBatches{batch("dev-a", {"a1", "a2"}), batch("dev-b", {"b1"})};

struct Expected {
  std::string id;
  std::optional<std::string> error_code;
  std::string outcome;  // compact JSON
  ActionState state;
};

struct ReplyCase {
  std::string name;
  std::string reply;
  std::vector<Expected> outcomes;
  bool warns = false;
};

std::string compact(const json::Value& value) {
  std::string out;
  json::write_json_value(out, value);
  return out;
}

TEST(RelayBatch, ObjectCarriesTheStoredActionsUnchanged) {
  auto one = batch("dev-a", {"a1"});
  one.bodies[0] = parsed(R"({"id":"a1","kind":"sale","lines":[{"qty":2}]})");
  one.assignment_version = -3;
  EXPECT_EQ(compact(build_relay_batch(one)),
            R"({"actions":[{"id":"a1","kind":"sale","lines":[{"qty":2}]}],"assignmentVersion":-3,)"
            R"("deviceId":"dev-a","deviceToken":"tok","tillId":"till-1"})");
}

TEST(RelayBatch, ReplyMapsToOutcomes) {
  const std::vector<ReplyCase> cases{
      {"no results", R"({"ok":true})", {}},
      {"results not an array", R"({"results":{"deviceId":"dev-a"}})", {}},
      {"reply not an object", R"([1,2])", {}},
      {"ok as a text is not ok",
       R"({"results":[{"deviceId":"dev-a","ok":"true","result":{"results":[{"actionId":"a1","status":"applied"}]}}]})",
       {},
       true},
      {"batch refusal",
       R"({"results":[{"deviceId":"dev-b","ok":false,"error":"TILL_RETIRED"}]})",
       {{"b1", "TILL_RETIRED",
         R"({"actionId":"b1","errorCode":"TILL_RETIRED","source":"relay","status":"refused"})",
         ActionState::Refused}}},
      {"unlisted batch error retries",
       R"({"results":[{"deviceId":"dev-a","ok":false,"error":"BUSY"}]})",
       {},
       true},
      {"no error code retries", R"({"results":[{"deviceId":"dev-a","ok":false}]})", {}, true},
      {"each status",
       R"({"results":[{"deviceId":"dev-a","ok":true,"result":{"results":[)"
       R"({"actionId":"a2","status":"refused","errorCode":"ACTION_CONFLICT"},)"
       R"({"actionId":"a1","status":"applied","errorCode":"LATE","pager":{"n":1},"x":1}]}},)"
       R"({"deviceId":"dev-b","ok":true,"result":{"results":[{"actionId":"b1","status":"conflict"}]}}]})",
       {{"a1", "LATE", R"({"actionId":"a1","errorCode":"LATE","status":"applied","x":1})",
         ActionState::Relayed},
        {"a2", "ACTION_CONFLICT", R"({"actionId":"a2","errorCode":"ACTION_CONFLICT","status":"refused"})",
         ActionState::Conflict},
        {"b1", std::nullopt, R"({"actionId":"b1","status":"conflict"})", ActionState::Conflict}}},
      {"refused without conflict code",
       R"({"results":[{"deviceId":"dev-b","ok":true,"result":{"results":[{"actionId":"b1","status":"refused","errorCode":7}]}}]})",
       {{"b1", std::nullopt, R"({"actionId":"b1","errorCode":7,"status":"refused"})", ActionState::Refused}}},
      {"duplicates",
       R"({"results":[{"deviceId":"dev-a","ok":true,"result":{"results":[)"
       R"({"actionId":"a1","status":"duplicate","outcomeReference":{"status":"refused"}},)"
       R"({"actionId":"a2","status":"duplicate","outcomeReference":{"status":"applied"}}]}},)"
       R"({"deviceId":"dev-b","ok":true,"result":{"results":[{"actionId":"b1","status":"duplicate","errorCode":"ACTION_CONFLICT"}]}}]})",
       {{"a1", std::nullopt,
         R"({"actionId":"a1","outcomeReference":{"status":"refused"},"status":"duplicate"})",
         ActionState::Refused},
        {"a2", std::nullopt,
         R"({"actionId":"a2","outcomeReference":{"status":"applied"},"status":"duplicate"})",
         ActionState::Relayed},
        {"b1", "ACTION_CONFLICT", R"({"actionId":"b1","errorCode":"ACTION_CONFLICT","status":"duplicate"})",
         ActionState::Conflict}}},
      {"unknown status or none stays waiting",
       R"({"results":[{"deviceId":"dev-a","ok":true,"result":{"results":[)"
       R"({"actionId":"a1","status":"queued"},{"actionId":"a2","status":5}]}}]})",
       {}},
      {"first answer of an id counts, unanswered ids and devices stay waiting",
       R"({"results":[{"deviceId":"dev-a","ok":true,"result":{"results":[)"
       R"({"actionId":"a1","status":"applied"},{"actionId":"a1","status":"conflict"}]}},)"
       R"({"deviceId":"dev-a","ok":false,"error":"FORBIDDEN"},{"deviceId":"DEV-B","ok":false,"error":"FORBIDDEN"}]})",
       {{"a1", std::nullopt, R"({"actionId":"a1","status":"applied"})", ActionState::Relayed}}},
      {"ok without results", R"({"results":[{"deviceId":"dev-a","ok":true,"result":{"results":null}}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    const auto outcomes = parse_relay_results(parsed(c.reply), kBatches);
    ASSERT_EQ(outcomes.size(), c.outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].id, c.outcomes[i].id);
      EXPECT_EQ(outcomes[i].error_code, c.outcomes[i].error_code);
      EXPECT_EQ(compact(outcomes[i].outcome), c.outcomes[i].outcome);
      EXPECT_EQ(outcomes[i].state, c.outcomes[i].state);
    }
    const auto warnings = capture.find("hub_core::lan::relay", "relay batch failed; will retry");
    EXPECT_EQ(!warnings.empty(), c.warns);
    for (const auto& w : warnings) {
      EXPECT_EQ(w.level, logging::Level::Warn);
      EXPECT_EQ(w.field_value("device"), "dev-a");
      EXPECT_TRUE(w.field_value("code").has_value());
    }
  }
}

TEST(RelayBatch, UnlistedErrorWarnsWithItsCode) {
  logging::LogCapture capture;
  parse_relay_results(
      parsed(R"({"results":[{"deviceId":"dev-b","ok":false,"error":"BUSY"},{"deviceId":"dev-a"}]})"),
      kBatches);
  const auto warnings = capture.find("hub_core::lan::relay", "relay batch failed; will retry");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].field_value("device"), "dev-a");
  EXPECT_EQ(warnings[0].field_value("code"), "UNKNOWN_RELAY_ERROR");
  EXPECT_EQ(warnings[1].field_value("device"), "dev-b");
  EXPECT_EQ(warnings[1].field_value("code"), "BUSY");
}

}  // namespace
}  // namespace hub_core::lan
