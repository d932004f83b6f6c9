// GET /lan/v1/health: the whole LAN side in one object (pairing, listener,
// action and live counts, advertising, relay, certificate), for devices and
// for other hubs' bridges looking for the branch's hub. Always 200: a part
// that cannot be read is null. Each source is copied under its own lock, one
// after the other; the two counts are the ones the stores keep current, so
// the reply reads no table and costs the same however long the history.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "hub-core/json/value.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/http_server_message.hpp"

namespace hub_core::lan {

struct LanHealthSections {
  json::Value lan;   // listener, actions, live, discovery, relay
  json::Value cert;  // the certificate status
};

// The `lan` and `cert` objects of both health replies (this one and the
// local API's). Blocks on nothing: any thread may build them.
LanHealthSections lan_health_sections(const LanHandles& handles);

// The reply object; its keys come out sorted.
boost::asio::awaitable<json::Value> build_lan_health(LanState state);

boost::asio::awaitable<net::Response> lan_health(LanState state);

// 404 {"message":"NOT_FOUND"}: every path and method the LAN API does not serve.
net::Response lan_not_found();

}  // namespace hub_core::lan
