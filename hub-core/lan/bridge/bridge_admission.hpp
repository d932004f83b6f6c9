// Whether this hub may bridge a request, and to which hub: paired, the
// branch's assignment for this branch naming a hub, and the caller's
// `x-expected-hub-id` (if any) naming that same hub. Reads copies of the
// credential and the assignment, each under its own lock; no I/O, no log, no
// state. Any thread.
#pragma once

#include <string>
#include <variant>

#include "hub-core/model/addr_cache.hpp"
#include "hub-core/net/http_server_message.hpp"

namespace hub_core::lan {

struct BranchBridge;

struct BridgeTarget {
  std::string hub_id;  // trimmed, lower case, a UUID
  model::CacheKey cache_key;
};

// The target, or the refusal to send as it is: 503 "HUB_NOT_PAIRED", 503
// "BRANCH_HUB_NOT_ASSIGNED", or 409 "BRANCH_HUB_MISMATCH" with the assigned
// hub's id as `expectedHubId` before `message`.
std::variant<BridgeTarget, net::Response> check_bridge_target(const BranchBridge& bridge,
                                                              const net::Headers& headers);

}  // namespace hub_core::lan
