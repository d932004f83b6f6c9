// How to add routes: put the handlers in a file of their own under server/
// with one function `void add_<name>_routes(net::Router& router, const
// ApiState& state)` that registers them, each through `with_state(state,
// handler)` so that it gets its own state copy per request; then call that
// function below, one line per file. Paths are matched exactly ("{id}" is one
// segment). The origin guard, the fallback and the 405 replies need nothing
// from a route.
#include "hub-core/server/api_router.hpp"

#include "hub-core/lan/bridge/bridge_routes.hpp"
#include "hub-core/server/discover_api.hpp"
#include "hub-core/server/health.hpp"
#include "hub-core/server/pair_api.hpp"
#include "hub-core/server/print_jobs_api.hpp"

namespace hub_core::server {

net::Handler with_state(const ApiState& state, ApiHandler handler) {
  return
      [state, handler = std::move(handler)](net::Request& request) -> boost::asio::awaitable<net::Response> {
        auto own_state = clone_api_state(state);
        auto result = co_await handler(std::move(own_state), request);
        if (!result) co_return net::error_response(std::move(result.error()));
        co_return std::move(*result);
      };
}

net::Router api_router(const ApiState& state) {
  net::Router router;
  add_health_routes(router, state);
  add_print_job_routes(router, state);
  add_discover_routes(router, state);
  add_pair_routes(router, state);
  if (state.bridge) router.merge(lan::bridge_router(state.bridge));

  router.fallback(
      [](net::Request&) -> boost::asio::awaitable<net::Response> { co_return net::api_not_found(); });
  router.layer(net::api_cors(state.allowed_origins));
  return router;
}

}  // namespace hub_core::server
