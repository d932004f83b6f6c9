// GET /health: what state the hub is in, for the shell's status check and any
// local client. Reads only in-memory copies of each source (each under its own
// lock, never two at once); a source that cannot be read is null. Always 200.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "hub-core/json/value.hpp"
#include "hub-core/net/router.hpp"
#include "hub-core/server/api_state.hpp"

namespace hub_core::server {

// The reply object; its keys come out sorted.
boost::asio::awaitable<json::Value> build_health(ApiState state);

void add_health_routes(net::Router& router, const ApiState& state);

}  // namespace hub_core::server
