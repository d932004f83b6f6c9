// The cross-origin guard of the LAN API: the browser origins the local API
// allows, preflights answered with the private-network permission, and only
// the health probe (GET "/lan/v1/health", any query) admitted without an
// `Origin`. It wraps every route and both fallbacks.
#pragma once

#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/http_server_message.hpp"

namespace hub_core::lan {

inline constexpr std::string_view kLanHealthPath = "/lan/v1/health";

net::Layer lan_cors(const LanState& state);

}  // namespace hub_core::lan
