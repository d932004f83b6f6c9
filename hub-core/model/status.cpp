/*
 * Named entry points that hand each status record, list or optional counts to the generic
 * json::to_value, so the layout comes from the RecordTraits tables in the header. An empty
 * optional of counts becomes a default json::Value, which the tests show renders as null.
 */
#include "hub-core/model/status.hpp"

namespace hub_core::model {

json::Value serialize_cert_status(const CertStatus& status) {
  return json::to_value(status);
}

json::Value cert_status_to_value(CertStatus status) {
  // Same result as serialize_cert_status; only the parameter is taken by value.
  return serialize_cert_status(status);
}

std::string_view cert_status_kind_text(CertStatusKind kind) {
  return json::wire_text(kind);
}

json::Value action_counts_to_value(const std::optional<ActionCounts>& counts) {
  return counts ? json::to_value(*counts) : json::Value();
}

json::Value live_counts_to_value(const std::optional<LiveCounts>& counts) {
  return counts ? json::to_value(*counts) : json::Value();
}

json::Value advertising_status_to_value(const AdvertisingStatus& status) {
  return json::to_value(status);
}

json::Value relay_status_to_value(const RelayStatus& status) {
  return json::to_value(status);
}

json::Value branch_live_view_to_value(const BranchLiveView& view) {
  return json::to_value(view);
}

json::Value action_status_to_value(const ActionStatus& status) {
  return json::to_value(status);
}

json::Value action_status_list_to_value(const std::vector<ActionStatus>& list) {
  return json::to_value(list);
}

}  // namespace hub_core::model
