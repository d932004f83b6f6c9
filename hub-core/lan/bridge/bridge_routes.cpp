/*
 * Builds the router for the bridge's local routes. Each handler validates what it can locally,
 * then calls the shared forward with the upstream /lan/v1/ path. `Routes` puts the bridge and the
 * forward in one shared object that every handler captures, so both outlive the router's
 * construction. The incoming query is dropped on every route except the status route, which
 * rebuilds it from a checked ids list.
 */
#include "hub-core/lan/bridge/bridge_routes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/net/form_pairs.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::lan {

namespace {

using boost::asio::awaitable;

struct Routes {
  std::shared_ptr<BranchBridge> bridge;
  BridgeForward forward;
};

net::Response own_error(std::uint16_t status, std::string_view code) {
  return net::error_response(net::api_error(status, code));
}

// Hex digits of either case, comma and hyphen: enough for a comma-separated list of ids.
bool is_ids_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ',' || c == '-';
}

// The upstream query of the status route: none, "?ids=...", or an error.
std::expected<std::string, net::Response> status_query(std::string_view query) {
  std::optional<std::string> ids;
  // Any parameter other than ids is refused, and repeated ids keep the last value. Example:
  // ids=a1&ids=b2 sends ids=b2, and ids=a1&ids= sends no query.
  for (auto& [name, value] : net::form_pairs(query)) {
    if (name != "ids") return std::unexpected(own_error(400, "INVALID_QUERY"));
    ids = std::move(value);
  }
  if (!ids || ids->empty()) return std::string();
  // Checked on the decoded value, so a1%2Cb2 passes as a1,b2 while %FF is refused.
  if (!std::ranges::all_of(*ids, is_ids_char)) return std::unexpected(own_error(400, "INVALID_QUERY"));
  return "?ids=" + *ids;
}

net::Handler plain_get(std::shared_ptr<Routes> routes, std::string upstream) {
  // The request's query and body are never passed upstream.
  return [routes, upstream](net::Request& request) -> awaitable<net::Response> {
    std::string no_body;
    co_return co_await routes->forward(routes->bridge, "GET", upstream, request.headers, std::move(no_body));
  };
}

// POST actions and PUT live: the id, then the body, then the forward.
net::Handler with_body(std::shared_ptr<Routes> routes, std::string method, std::string_view suffix) {
  return [routes, method, suffix](net::Request& request) -> awaitable<net::Response> {
    const std::string id(request.param("device_id").value_or(""));
    // Checked before the body is read, so a bad id costs no read, however large the body.
    if (!is_uuid(id)) co_return own_error(400, "INVALID_DEVICE_ID");
    auto body = co_await request.read_body(kBridgeRequestLimit);
    // When read_body yields no body within the limit, the reply is 413; the test shows 2,097,152
    // bytes passing and one byte more refused.
    if (!body) co_return own_error(413, "PAYLOAD_TOO_LARGE");
    std::string path = fmt::format("/lan/v1/devices/{}{}", id, suffix);
    co_return co_await routes->forward(routes->bridge, method, std::move(path), request.headers,
                                       std::move(*body));
  };
}

}  // namespace

net::Router bridge_router(std::shared_ptr<BranchBridge> bridge, BridgeForward forward) {
  auto routes = std::make_shared<Routes>(Routes{std::move(bridge), std::move(forward)});
  net::Router router;
  router.get("/branch-hub/v1/health", plain_get(routes, "/lan/v1/health"));
  router.post("/branch-hub/v1/devices/{device_id}/actions", with_body(routes, "POST", "/actions"));
  router.get("/branch-hub/v1/devices/{device_id}/actions/status",
             [routes](net::Request& request) -> awaitable<net::Response> {
               const std::string id(request.param("device_id").value_or(""));
               // Same id check as the body routes, then the query check; either failure ends here
               // without a forward.
               if (!is_uuid(id)) co_return own_error(400, "INVALID_DEVICE_ID");
               auto query = status_query(request.query);
               if (!query) co_return std::move(query.error());
               std::string path = fmt::format("/lan/v1/devices/{}/actions/status{}", id, *query);
               std::string no_body;
               co_return co_await routes->forward(routes->bridge, "GET", std::move(path), request.headers,
                                                  std::move(no_body));
             });
  router.put("/branch-hub/v1/devices/{device_id}/live", with_body(routes, "PUT", "/live"));
  router.get("/branch-hub/v1/branch/live", plain_get(routes, "/lan/v1/branch/live"));
  return router;
}

}  // namespace hub_core::lan
