// GET /printers/discover: the printers this PC can print to, listed anew on
// every request (the spooler's, then the LAN hosts that accept a connection
// on the raw printing port). Nothing is kept between requests.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "hub-core/net/router.hpp"
#include "hub-core/server/api_state.hpp"

namespace hub_core::server {

// 200 {"printers":[...]} in discovery order; a failed spooler listing is 400
// "ENUM_PRINTERS_FAILED:{}", a listing job that died 400 "PRINT_TASK_FAILED".
boost::asio::awaitable<ApiResult> api_discover_printers(ApiState state, net::Request& request);

void add_discover_routes(net::Router& router, const ApiState& state);

}  // namespace hub_core::server
