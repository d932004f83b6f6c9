// The bridge's routes on the local API: five paths under /branch-hub/v1/, each
// the same route under /lan/v1/ of the assigned hub. A handler checks what
// needs no other hub (the device id before any body is read, the body's size,
// the status route's query) and hands the rest to the forward. Handlers take
// no lock; each holds its own reference to the bridge.
#pragma once

#include <memory>

#include "hub-core/lan/bridge/bridge_forward.hpp"
#include "hub-core/net/router.hpp"

namespace hub_core::lan {

struct BranchBridge;

// What the POST and PUT routes read of a body at most.
inline constexpr std::size_t kBridgeRequestLimit = 2'097'152;

net::Router bridge_router(std::shared_ptr<BranchBridge> bridge, BridgeForward forward = bridge_forward);

}  // namespace hub_core::lan
