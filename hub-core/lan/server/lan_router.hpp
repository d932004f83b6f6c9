// The route table of the LAN API on port 43211, behind the cross-origin
// guard: exact paths, `{device_id}` percent-decoded, a GET route answering
// HEAD, and 404 "NOT_FOUND" for every other path and for a listed path asked
// with a method it does not serve (never 405). Built once per LAN start;
// immutable afterwards and served by every connection without locks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>

#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/http_server_message.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::lan {

using LanResult = std::expected<net::Response, net::ApiError>;
// A LAN route's handler: its own copy of the state and the whole request
// (body unread). An `ApiError` goes out through `error_response`.
using LanHandler = std::function<boost::asio::awaitable<LanResult>(LanState, net::Request&)>;

// The route handler the router takes: each request gets its own copy of
// `state`, dropped with the handler when the connection goes away.
net::Handler with_lan_state(const LanState& state, LanHandler handler);

net::Handler lan_router(const LanState& state);

}  // namespace hub_core::lan
