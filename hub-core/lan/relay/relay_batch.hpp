// The relay's one exchange with the cloud, as data: the batch object sent for
// each device's waiting actions, and the reading of the cloud's reply into the
// outcomes the journal settles. Pure; the reading never fails, and whatever
// the reply does not answer stays waiting for a later pass.
#pragma once

#include <span>
#include <vector>

#include "hub-core/json/value.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"

namespace hub_core::lan {

// {"actions", "assignmentVersion", "deviceId", "deviceToken", "tillId"}; the
// stored action objects go out unchanged, each with its own id.
json::Value build_relay_batch(const RelayBatch& batch);

// Outcomes in batch order and, within a batch, in id order. A device batch
// that failed with a code the cloud may clear later is logged and left out.
std::vector<RelayOutcome> parse_relay_results(const json::Value& reply, std::span<const RelayBatch> batches);

}  // namespace hub_core::lan
