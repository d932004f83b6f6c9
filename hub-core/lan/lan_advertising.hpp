// Whether the LAN listener serves, and its DNS-SD announcement: brought in
// line with the bound port while listening, withdrawn when it stops. Called
// with the listener lock held; never fail their caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "hub-core/lan/lan_listener.hpp"

namespace hub_core::lan {

// The assignment test when the listener requires it, else true.
bool should_serve_lan(const LanListener& listener);

// Announces the hub on `port` (nothing while advertising is off).
boost::asio::awaitable<void> refresh_lan_advertising(LanListener& listener, std::uint16_t port);

// Releases the current registration and records that nothing is advertised,
// with `error` as the reason.
boost::asio::awaitable<void> withdraw_lan_advertising(LanListener& listener,
                                                      std::optional<std::string> error);

}  // namespace hub_core::lan
