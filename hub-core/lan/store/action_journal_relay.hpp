// The journal operations on stored actions that the relay and the LAN routes
// use: the next batch per device to send to the cloud (with the device's
// token unsealed), the settling of actions with the cloud's answers, the
// counts per state for the health replies, and what became of a till's
// actions. They follow the lock rules of action_journal.hpp and block: run
// them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/json/value.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/model/status.hpp"

namespace hub_core::lan {

// One device's next run of waiting actions: all of one till, assignment
// version and token, in sequence order.
struct RelayBatch {
  std::string device_id;
  std::string device_token;  // unsealed; never to be logged
  std::string till_id;
  std::vector<std::string> ids;
  std::vector<json::Value> bodies;  // same order as `ids`
  std::int64_t assignment_version = 0;

  bool operator==(const RelayBatch&) const = default;
};

// The cloud's answer for one action, as the relay hands it back.
struct RelayOutcome {
  std::string id;
  std::optional<std::string> error_code;
  json::Value outcome;
  model::ActionState state = model::ActionState::Relayed;  // an on_hub entry is skipped

  bool operator==(const RelayOutcome&) const = default;
};

// At most one batch for each of up to `max_devices` devices (the device whose
// oldest waiting action came first goes first), each of at most
// `max_actions`. A device whose token does not unseal is logged and skipped.
// Limits above the signed 64-bit range count as its maximum.
std::expected<std::vector<RelayBatch>, ActionJournalError> load_relay_batches(ActionJournal& journal,
                                                                              std::uint64_t max_devices,
                                                                              std::uint64_t max_actions);

// Settles each listed action that is still on_hub; gives how many changed.
std::expected<std::uint64_t, ActionJournalError> record_relay_outcomes(
    ActionJournal& journal, std::span<const RelayOutcome> outcomes);

// The kept counts (`ActionJournal::action_counts`): no SQL, no lock held
// across a transaction, so any thread may ask.
std::expected<model::ActionCounts, ActionJournalError> count_actions_by_state(ActionJournal& journal);

// The status of each requested id the device itself posted, in request
// order; ids it did not post are left out. None when the device is listed,
// but not as a till with this token (the route's TILL_NOT_PAIRED); an
// unlisted device is HubDeviceNotSynced.
std::expected<std::optional<std::vector<model::ActionStatus>>, ActionJournalError> action_status(
    ActionJournal& journal, std::string_view device_id, std::string_view token,
    std::span<const std::string> ids);

}  // namespace hub_core::lan
