/*
 * Thin entry points that bind the branch assignment records to the generic JSON record reader and
 * writer. Field names, which members are required or optional, and the record names used in error
 * texts all come from the RecordTraits specialisations in the header, so these functions add no
 * rules of their own.
 */
#include "hub-core/cloud/branch_assignment.hpp"

namespace hub_core::cloud {

json::ReadResult<BranchHubAssignment> read_branch_hub_assignment(std::string_view text) {
  return json::record_from_json_text<BranchHubAssignment>(text);
}

json::ReadResult<PersistedAssignment> read_persisted_assignment(std::string_view text) {
  return json::record_from_json_text<PersistedAssignment>(text);
}

json::ReadResult<BranchHubAssignment> branch_hub_assignment_from_json(json::TextReader& reader) {
  return json::read_json<BranchHubAssignment>(reader);
}

json::ReadResult<BranchHubAssignment> branch_hub_assignment_from_value(json::Value value) {
  return json::from_value<BranchHubAssignment>(std::move(value));
}

std::string write_persisted_assignment_json(const PersistedAssignment& persisted) {
  return json::to_json_text(persisted);
}

}  // namespace hub_core::cloud
