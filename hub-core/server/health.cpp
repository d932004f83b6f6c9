#include "hub-core/server/health.hpp"

namespace hub_core::server {
namespace {

json::Object bridge_absent() {
  json::Object bridge;
  bridge.insert_or_assign("enabled", false);
  bridge.insert_or_assign("state", "unassigned");
  for (const char* key : {"verifiedAddr", "lastVerifiedAt", "lastBrowseAt", "lastError"}) {
    bridge.insert_or_assign(key, nullptr);
  }
  return bridge;
}

}  // namespace

boost::asio::awaitable<json::Value> build_health(ApiState state) {
  json::Object report;
  report.insert_or_assign("ok", true);
  json::Object capabilities;
  capabilities.insert_or_assign("tsplLabelRasterV1", true);
  report.insert_or_assign("capabilities", std::move(capabilities));

  report.insert_or_assign("paired", false);
  report.insert_or_assign("credential", nullptr);

  json::Object cloud;
  cloud.insert_or_assign("lastContactAt", nullptr);
  cloud.insert_or_assign("lastError", nullptr);
  report.insert_or_assign("cloud", std::move(cloud));

  json::Object branch_hub;
  branch_hub.insert_or_assign("assignedHubId", nullptr);
  branch_hub.insert_or_assign("assignedHubName", nullptr);
  branch_hub.insert_or_assign("assignmentRevision", 0);
  branch_hub.insert_or_assign("isThisHub", false);
  branch_hub.insert_or_assign("bridge", bridge_absent());
  report.insert_or_assign("branchHub", std::move(branch_hub));

  (void)state;
  co_return json::Value(std::move(report));
}

void add_health_routes(net::Router& router, const ApiState& state) {
  router.get("/health", with_state(state, [](ApiState s, net::Request&) -> boost::asio::awaitable<ApiResult> {
               auto report = co_await build_health(std::move(s));
               co_return net::json_response(200, report);
             }));
}

}  // namespace hub_core::server
