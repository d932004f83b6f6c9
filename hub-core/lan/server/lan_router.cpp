/*
 * Builds the LAN API's single request handler. Each route's LanHandler is wrapped by
 * with_lan_state, which gives it a copy of the state and turns an ApiError result into an error
 * response. The wrapped routes are registered on a net::Router, with one 404 handler for unknown
 * paths and for unserved methods. The cross-origin layer from lan_cors is added last and wraps the
 * whole table, fallback included.
 */
#include "hub-core/lan/server/lan_router.hpp"

#include "hub-core/lan/server/action_routes.hpp"
#include "hub-core/lan/server/lan_cors.hpp"
#include "hub-core/lan/server/lan_health.hpp"
#include "hub-core/lan/server/live_routes.hpp"
#include "hub-core/net/router.hpp"

namespace hub_core::lan {
namespace {

// Adapts lan_health, which needs only the state, to the LanHandler signature by ignoring the
// request.
boost::asio::awaitable<LanResult> health_entry(LanState state, net::Request&) {
  co_return co_await lan_health(std::move(state));
}

boost::asio::awaitable<net::Response> not_found_entry(net::Request&) {
  co_return lan_not_found();
}

}  // namespace

// The state is copied into the closure once. Each call then passes that copy to the handler by
// value, so no handler can change what the next request sees.
net::Handler with_lan_state(const LanState& state, LanHandler handler) {
  return
      [state, handler = std::move(handler)](net::Request& request) -> boost::asio::awaitable<net::Response> {
        auto result = co_await handler(state, request);
        // A failed result becomes the shared error body built from the ApiError, for example 401
        // with {"message":"DEVICE_TOKEN_REQUIRED"}.
        if (!result) co_return net::error_response(std::move(result.error()));
        co_return std::move(*result);
      };
}

net::Handler lan_router(const LanState& state) {
  net::Router router;
  router.get(kLanHealthPath, with_lan_state(state, health_entry));
  router.get(kBranchLivePath, with_lan_state(state, lan_branch_live));
  router.post(kActionsPath, with_lan_state(state, lan_submit_actions));
  router.get(kActionStatusPath, with_lan_state(state, lan_action_status));
  router.put(kLivePath, with_lan_state(state, lan_put_live));
  // The same handler serves both cases, so a listed path asked with another method answers 404
  // NOT_FOUND, never 405.
  router.fallback(not_found_entry).method_not_allowed(not_found_entry).answer_head_with_get();
  router.layer(lan_cors(state));
  return router.into_handler();
}

}  // namespace hub_core::lan
