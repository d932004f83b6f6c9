// `ApiState`: what every handler of the local API (127.0.0.1:43210) is given,
// and the wrapper that hands it to a route.
//
// The state is a record of shared handles: copying it only adds references,
// so each request gets its own copy (`clone_api_state`) and the frame takes
// no lock. Each handle guards its own mutable state. Built once per hub-core
// start; nothing in it is replaced while the API runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>

#include "hub-core/net/http_server_message.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/origin_guard.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/service/print_service.hpp"

namespace hub_core::cloud {
class CloudLink;
}

namespace hub_core::print {
struct DiscoverySources;
}

namespace hub_core::lan {
struct LanHandles;
struct BranchBridge;
}  // namespace hub_core::lan

namespace hub_core::server {

struct ApiState {
  service::PrintServiceHandle print_service;
  std::shared_ptr<cloud::CloudLink> cloud;
  std::shared_ptr<const net::OriginSet> allowed_origins;
  // None while the hub core runs without a LAN side.
  std::shared_ptr<const lan::LanHandles> lan;
  // None while the hub core runs without a branch bridge.
  std::shared_ptr<lan::BranchBridge> bridge;
  // Where printer discovery lists and scans.
  std::shared_ptr<const print::DiscoverySources> discovery;
  // Ends the cloud poll's current wait early (after a pairing).
  std::shared_ptr<runtime::Notify> cloud_poll_wake;
  // Where handlers spawn tasks that must outlive their request (a print job
  // whose client goes away): the runtime's own executor, not a connection's.
  boost::asio::any_io_executor executor;
};

inline ApiState clone_api_state(const ApiState& state) {
  return state;
}

using ApiResult = std::expected<net::Response, net::ApiError>;
// A route's handler: its own copy of the state and the whole request (the
// body still unread). An `ApiError` goes out through `error_response`.
using ApiHandler = std::function<boost::asio::awaitable<ApiResult>(ApiState, net::Request&)>;

// The route handler the router takes: binds a copy of `state`.
net::Handler with_state(const ApiState& state, ApiHandler handler);

}  // namespace hub_core::server
