// One device request passed through the bridge to the branch's assigned hub,
// and the hub's reply handed back.
//
// After the admission check, a search (as a task of its own, so it runs to
// its end if the caller goes) gives the hub's endpoint; the request goes to
// the same path under /lan/v1/ through the endpoint's client with six of the
// caller's headers. A send or body read that fails is tried once more through
// a new search that avoids that address. Every outcome is a reply; no lock of
// the bridge is held while sending or reading. Any number run at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "hub-core/net/http_server_message.hpp"

namespace hub_core::lan {

struct BranchBridge;

// The caller's headers that travel upstream, in this order.
inline constexpr std::string_view kForwardedHeaders[] = {
    "origin", "content-type", "x-device-token", "x-device-id", "x-pos-till-id", "x-pos-assignment-version"};

// `path` starts with "/lan/v1/" and carries its query; `body` goes only when
// not empty.
boost::asio::awaitable<net::Response> bridge_forward(std::shared_ptr<BranchBridge> bridge, std::string method,
                                                     std::string path, net::Headers headers,
                                                     std::string body);

// What the bridge's routes call to forward; tests record instead.
using BridgeForward = std::function<boost::asio::awaitable<net::Response>(
    std::shared_ptr<BranchBridge>, std::string method, std::string path, net::Headers headers,
    std::string body)>;

}  // namespace hub_core::lan
