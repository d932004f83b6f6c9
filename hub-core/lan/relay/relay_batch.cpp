#include "hub-core/lan/relay/relay_batch.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using model::ActionState;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::relay");
  return logger;
}

// A failed batch with one of these codes will not pass later either: its
// actions are settled as refused instead of being sent again.
constexpr std::array<std::string_view, 7> kBatchRefusals{
    "FORBIDDEN",       "VALIDATION",       "TILL_RETIRED",        "DEVICE_REVOKED",
    "TILL_NOT_PAIRED", "DEVICE_NOT_FOUND", "HUB_BRANCH_MISMATCH",
};

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

const std::string* text_member(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key);
  return found && found->is_string() ? &found->as_string() : nullptr;
}

const json::Array* array_member(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key);
  return found && found->is_array() ? &found->as_array() : nullptr;
}

// The first entry of `list` whose `key` is the text `wanted`.
const json::Value* first_with(const json::Array& list, std::string_view key, std::string_view wanted) {
  const auto hit = std::ranges::find_if(list, [&](const json::Value& entry) {
    const auto* text = text_member(entry, key);
    return text && *text == wanted;
  });
  return hit == list.end() ? nullptr : &*hit;
}

ActionState refusal_state(const std::optional<std::string>& error_code) {
  return error_code == "ACTION_CONFLICT" ? ActionState::Conflict : ActionState::Refused;
}

std::optional<ActionState> action_state(const json::Value& entry, std::string_view status,
                                        const std::optional<std::string>& error_code) {
  if (status == "applied") return ActionState::Relayed;
  if (status == "conflict") return ActionState::Conflict;
  if (status == "refused") return refusal_state(error_code);
  if (status == "duplicate") {
    const auto* reference = member(entry, "outcomeReference");
    const auto* earlier = reference ? text_member(*reference, "status") : nullptr;
    if ((earlier && *earlier == "refused") || error_code) return refusal_state(error_code);
    return ActionState::Relayed;
  }
  return std::nullopt;
}

void settled_batch(const RelayBatch& batch, const json::Value& entry, std::vector<RelayOutcome>& out) {
  const auto* result = member(entry, "result");
  const auto* actions = result ? array_member(*result, "results") : nullptr;
  if (!actions) return;
  for (const auto& id : batch.ids) {
    const auto* answer = first_with(*actions, "actionId", id);
    if (!answer) continue;
    const auto* status = text_member(*answer, "status");
    if (!status) continue;
    const auto* code = text_member(*answer, "errorCode");
    std::optional<std::string> error_code = code ? std::optional(*code) : std::nullopt;
    const auto state = action_state(*answer, *status, error_code);
    if (!state) continue;
    json::Object outcome = answer->as_object();
    std::erase_if(outcome.entries(), [](const json::Object::Entry& e) { return e.key == "pager"; });
    out.push_back(RelayOutcome{id, std::move(error_code), json::Value(std::move(outcome)), *state});
  }
}

void failed_batch(const RelayBatch& batch, const json::Value& entry, std::vector<RelayOutcome>& out) {
  const auto* error = text_member(entry, "error");
  const std::string code = error ? *error : std::string("UNKNOWN_RELAY_ERROR");
  if (std::ranges::find(kBatchRefusals, code) == kBatchRefusals.end()) {
    log().warn("relay batch failed; will retry",
               {logging::field("device", batch.device_id), logging::field("code", code)});
    return;
  }
  for (const auto& id : batch.ids) {
    auto outcome = json::Object::from_entries({
        {"actionId", id},
        {"errorCode", code},
        {"source", "relay"},
        {"status", "refused"},
    });
    out.push_back(RelayOutcome{id, code, json::Value(std::move(outcome)), ActionState::Refused});
  }
}

}  // namespace

json::Value build_relay_batch(const RelayBatch& batch) {
  return json::Object::from_entries({
      {"actions", json::Array(batch.bodies)},
      {"assignmentVersion", batch.assignment_version},
      {"deviceId", batch.device_id},
      {"deviceToken", batch.device_token},
      {"tillId", batch.till_id},
  });
}

std::vector<RelayOutcome> parse_relay_results(const json::Value& reply, std::span<const RelayBatch> batches) {
  std::vector<RelayOutcome> out;
  const auto* results = array_member(reply, "results");
  if (!results) return out;
  for (const auto& batch : batches) {
    const auto* entry = first_with(*results, "deviceId", batch.device_id);
    if (!entry) continue;
    const auto* ok = member(*entry, "ok");
    if (ok && ok->is_bool() && ok->as_bool())
      settled_batch(batch, *entry, out);
    else
      failed_batch(batch, *entry, out);
  }
  return out;
}

}  // namespace hub_core::lan
