/*
 * Decides whether a request may be bridged, and to which hub, from copies of the cloud link's
 * credential and assignment plus the caller's expected-hub header. The checks run in order:
 * pairing, then an assignment for the credential's branch naming a hub id that passes is_uuid,
 * then the expected id. The first check that fails picks the refusal.
 */
#include "hub-core/lan/bridge/bridge_admission.hpp"

#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {

namespace {

net::Response refusal(std::uint16_t status, std::string_view code) {
  json::Object body;
  body.insert_or_assign("message", std::string(code));
  return net::json_response(status, json::Value(std::move(body)));
}

}  // namespace

std::variant<BridgeTarget, net::Response> check_bridge_target(const BranchBridge& bridge,
                                                              const net::Headers& headers) {
  const auto credential = bridge.cloud->current_credential();
  if (!credential) return refusal(503, "HUB_NOT_PAIRED");
  const auto assignment = bridge.cloud->current_assignment();
  // The branch match ignores ASCII case, so an assignment for branch-1 admits a credential for
  // BRANCH-1.
  if (!assignment || !iequals(assignment->branch_id, credential->branch_id) || !assignment->assigned_hub_id) {
    return refusal(503, "BRANCH_HUB_NOT_ASSIGNED");
  }
  std::string hub_id = ascii_lower(trim_white_space(*assignment->assigned_hub_id));
  if (!is_uuid(hub_id)) return refusal(503, "BRANCH_HUB_NOT_ASSIGNED");

  // Only the first header value counts; a value with bytes other than visible ASCII or tab is
  // ignored as if absent, as is one that trims to empty.
  if (const auto expected = headers.first("x-expected-hub-id");
      expected && net::is_visible_ascii_or_tab(*expected)) {
    const std::string wanted = ascii_lower(trim_white_space(*expected));
    if (!wanted.empty() && wanted != hub_id) {
      // Written as text: the caller reads `expectedHubId` first.
      return net::json_text_response(
          409, R"({"expectedHubId":")" + hub_id + R"(","message":"BRANCH_HUB_MISMATCH"})");
    }
  }
  // The cache key carries the credential's branch id as stored, not lowered.
  return BridgeTarget{hub_id,
                      {bridge.cloud->origin(), credential->business_id, credential->branch_id, hub_id}};
}

}  // namespace hub_core::lan
