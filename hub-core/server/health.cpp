/*
 * Builds the /health report from the cloud link, the bridge and the LAN side, and serves it as a
 * 200 JSON reply. A missing cloud link reads as unpaired, with no contact and no assignment, and a
 * missing bridge gives the absent-bridge status. The lan and cert sections appear only when both
 * the LAN handles and a print service exist. Each source is read through its own call, so the
 * sections are not one atomic snapshot.
 */
#include "hub-core/server/health.hpp"

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/server/lan_health.hpp"
#include "hub-core/service/print_service.hpp"

namespace hub_core::server {
namespace {

// Absent text becomes JSON null rather than a missing key, so clients always see every field.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

boost::asio::awaitable<json::Value> build_health(ApiState state) {
  const cloud::CloudLink* link = state.cloud.get();
  json::Object report;

  // The credential is read once and feeds both "paired" and the "credential" section, so the two
  // always agree.
  const auto credential = link ? link->current_credential() : std::nullopt;
  report.insert_or_assign("ok", true);
  report.insert_or_assign("paired", credential.has_value());
  json::Object capabilities;
  capabilities.insert_or_assign("tsplLabelRasterV1", true);
  report.insert_or_assign("capabilities", std::move(capabilities));
  if (credential) {
    // Never the token, the business or the pairing time.
    json::Object shown;
    shown.insert_or_assign("hubId", credential->hub_id);
    shown.insert_or_assign("branchId", credential->branch_id);
    shown.insert_or_assign("hubName", credential->hub_name);
    report.insert_or_assign("credential", std::move(shown));
  } else {
    report.insert_or_assign("credential", nullptr);
  }

  // Without a link, a default `CloudContact` gives null for both lastContactAt and lastError.
  const cloud::CloudContact contact = link ? link->cloud_contact_status() : cloud::CloudContact{};
  json::Object cloud;
  cloud.insert_or_assign("lastContactAt", text_or_null(contact.last_contact_at));
  cloud.insert_or_assign("lastError", text_or_null(contact.last_error));
  report.insert_or_assign("cloud", std::move(cloud));

  const auto assignment = link ? link->current_assignment() : std::nullopt;
  json::Object branch_hub;
  branch_hub.insert_or_assign("assignedHubId",
                              text_or_null(assignment ? assignment->assigned_hub_id : std::nullopt));
  branch_hub.insert_or_assign("assignedHubName",
                              text_or_null(assignment ? assignment->assigned_hub_name : std::nullopt));
  // With no assignment, the revision reads 0 and the hub id and name read null.
  branch_hub.insert_or_assign("assignmentRevision", assignment ? assignment->assignment_revision : 0);
  // This is false without a link; otherwise it is whatever the link reports.
  branch_hub.insert_or_assign("isThisHub", link != nullptr && link->is_assigned_branch_hub());
  branch_hub.insert_or_assign(
      "bridge", lan::bridge_status_to_value(state.bridge ? lan::bridge_status_snapshot(*state.bridge)
                                                         : lan::bridge_absent_status()));
  report.insert_or_assign("branchHub", std::move(branch_hub));

  // `lan_health_sections` yields both sections together, so neither appears without the other.
  if (state.lan && state.print_service) {
    auto sections = lan::lan_health_sections(*state.lan);
    report.insert_or_assign("lan", std::move(sections.lan));
    report.insert_or_assign("cert", std::move(sections.cert));
  }
  co_return json::Value(std::move(report));
}

void add_health_routes(net::Router& router, const ApiState& state) {
  // The handler never reads the request; the report depends only on the state copy.
  router.get("/health", with_state(state, [](ApiState s, net::Request&) -> boost::asio::awaitable<ApiResult> {
               auto report = co_await build_health(std::move(s));
               co_return net::json_response(200, report);
             }));
}

}  // namespace hub_core::server
