// The LAN start: the status objects, `lan.db` and `live.db`, the relay, the
// TLS configuration and router, the stored certificate and key checked
// against the paired Hub, the first listen, and the keepers of the listener
// (bind retry, supervision, certificate worker task).
//
// It never fails as a whole: each problem is logged, shown in the listener
// state, and ends the start where it occurs; the hub core runs on with what
// came up. Runs once per hub-core start, on the runtime; every task it
// spawns ends after the hub's shutdown signal.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <vector>

#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/origin_guard.hpp"
#include "hub-core/platform/adapters.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/runtime/service_task.hpp"
#include "hub-core/runtime/watch.hpp"

namespace hub_core::lan {

struct LanHandle {
  // In spawn order: relay, bind retry, supervision, certificate worker task
  // (those the start reached); the hub's stop awaits them in this order.
  std::vector<runtime::ServiceTask> tasks;
  LanHandles status;
};

struct LanStartContext {
  std::filesystem::path data_dir;
  runtime::ShutdownReceiver shutdown;
  LanConfig config;
  std::shared_ptr<const net::OriginSet> allowed_origins;
  std::shared_ptr<cloud::CloudLink> cloud;
  boost::asio::any_io_executor executor;
  runtime::BlockingPool* pool = nullptr;  // outlives every task
  // Seals the device tokens and unseals `key.enc`.
  std::shared_ptr<const platform::SecretSealer> sealer;
  // Whose eligible addresses are announced. None: the system's adapters.
  std::shared_ptr<const platform::AdapterSource> adapters;
};

boost::asio::awaitable<LanHandle> start_lan(LanStartContext context);

}  // namespace hub_core::lan
