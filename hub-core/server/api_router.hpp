// The router of the local API: every route, the not-found fallback, and the
// browser-origin guard around the whole. Built once per hub-core start.
#pragma once

#include "hub-core/net/router.hpp"
#include "hub-core/server/api_state.hpp"

namespace hub_core::server {

// The routes bound to copies of `state`, the fallback answering 404
// "NOT_FOUND", and `api_cors` with `state.allowed_origins` outermost.
net::Router api_router(const ApiState& state);

}  // namespace hub_core::server
