/*
 * Golden tests for the status records. Each case renders a record through its to_value function
 * and json_value_to_text and compares exact text, which pins the sorted key order, null for empty
 * optionals and absent counts, and full-width integers. A loop ties cert_status_kind_text to the
 * status key for each kind. Other tests check that an action's outcome keeps its content with its
 * keys re-sorted, and that live views nest their tills.
 */
#include "hub-core/model/status.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"

namespace hub_core::model {
namespace {

// Compact text with no spaces, as the golden strings expect.
std::string text_of(const json::Value& v) {
  return json::json_value_to_text(v);
}

TEST(StatusRecords, GoldenValues) {
  struct Case {
    std::string got;
    std::string_view want;
  };
  // Each case pairs the rendered text with the exact expected text; records are brace-initialised
  // in member order, so an argument's position picks its field.
  const Case cases[] = {
      {text_of(cert_status_to_value({})),
       R"({"hostname":null,"lastError":null,"notAfter":null,"status":"none"})"},
      {text_of(cert_status_to_value({"hub-1.branch.example", CertStatusKind::Expiring,
                                     "2027-01-01T00:00:00.000Z", "CLOUD_UNREACHABLE"})),
       R"({"hostname":"hub-1.branch.example","lastError":"CLOUD_UNREACHABLE",)"
       R"("notAfter":"2027-01-01T00:00:00.000Z","status":"expiring"})"},
      {text_of(action_counts_to_value(std::nullopt)), "null"},
      {text_of(action_counts_to_value(ActionCounts{})),
       R"({"conflict":0,"onHub":0,"refused":0,"relayed":0})"},
      {text_of(action_counts_to_value(ActionCounts{1, 2, 3, UINT64_MAX})),
       R"({"conflict":18446744073709551615,"onHub":1,"refused":3,"relayed":2})"},
      {text_of(live_counts_to_value(std::nullopt)), "null"},
      {text_of(live_counts_to_value(LiveCounts{4, 3})), R"({"freshCount":3,"tillsReporting":4})"},
      {text_of(advertising_status_to_value({})),
       R"({"advertisedIpv4":null,"advertisedPort":null,"advertising":false,"lastError":null})"},
      {text_of(advertising_status_to_value({true, "192.0.2.7", 43211, std::nullopt})),
       R"({"advertisedIpv4":"192.0.2.7","advertisedPort":43211,"advertising":true,"lastError":null})"},
      {text_of(relay_status_to_value({})),
       R"({"consecutiveFailures":0,"lastContactAt":null,"lastError":null,"lastSettledAt":null})"},
      {text_of(relay_status_to_value(
           {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:01.000Z", "CLOUD_UNREACHABLE", UINT32_MAX})),
       R"({"consecutiveFailures":4294967295,"lastContactAt":"2026-01-01T00:00:00.000Z",)"
       R"("lastError":"CLOUD_UNREACHABLE","lastSettledAt":"2026-01-01T00:00:01.000Z"})"},
      {text_of(branch_live_view_to_value({"2026-01-01T00:00:00.000Z", {}})),
       R"({"generatedAt":"2026-01-01T00:00:00.000Z","tills":[]})"},
      {text_of(action_status_to_value({"a1", ActionState::Refused, "SHIFT_CLOSED", std::nullopt})),
       R"({"errorCode":"SHIFT_CLOSED","id":"a1","outcome":null,"status":"refused"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Ties cert_status_kind_text to the status key for each listed kind, so the two cannot drift
  // apart.
  for (auto kind : {CertStatusKind::None, CertStatusKind::Pending, CertStatusKind::Issued,
                    CertStatusKind::Failed, CertStatusKind::Expiring}) {
    EXPECT_EQ(text_of(serialize_cert_status({std::nullopt, kind, std::nullopt, std::nullopt})),
              std::string(R"({"hostname":null,"lastError":null,"notAfter":null,"status":")") +
                  std::string(cert_status_kind_text(kind)) + "\"}");
  }
}

TEST(StatusRecords, ActionStatusOutcomeIsCopiedUnchanged) {
  auto outcome = json::parse_json(R"({"z":[1,2.5,{"b":null,"a":"x"}],"saleId":"s-9"})");
  // Stops the test before *outcome is dereferenced if parsing fails.
  ASSERT_TRUE(outcome);
  const std::vector<ActionStatus> list = {
      {"a1", ActionState::Relayed, std::nullopt, *outcome},
      {"a2", ActionState::OnHub, std::nullopt, std::nullopt},
  };
  // The outcome's content passes through whole, but its keys are re-sorted at every depth: saleId
  // before z, and a before b inside the array; 2.5 keeps its fraction.
  EXPECT_EQ(text_of(action_status_list_to_value(list)),
            R"([{"errorCode":null,"id":"a1","outcome":{"saleId":"s-9","z":[1,2.5,{"a":"x","b":null}]},)"
            R"("status":"relayed"},{"errorCode":null,"id":"a2","outcome":null,"status":"on_hub"}])");
}

TEST(StatusRecords, BranchLiveViewNestsTills) {
  // Fields are positional: id t1, name Front, the captured time, fresh false, no open orders, then
  // a shift whose s, o and Mona become shiftId, openedAt and staffName.
  LiveTillView till{"t1", "Front", "2026-01-01T10:00:00.000Z", false, {}, LiveOpenShift{"s", "o", "Mona"}};
  EXPECT_EQ(text_of(branch_live_view_to_value({"g", {till}})),
            R"({"generatedAt":"g","tills":[{"capturedAt":"2026-01-01T10:00:00.000Z","fresh":false,)"
            R"("openOrders":[],"openShift":{"openedAt":"o","shiftId":"s","staffName":"Mona"},)"
            R"("tillId":"t1","tillName":"Front"}]})");
}

}  // namespace
}  // namespace hub_core::model
