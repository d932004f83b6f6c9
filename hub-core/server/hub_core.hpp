// The hub core's start and stop: the print service with its journal, the
// local API on 127.0.0.1:43210, and the tasks that run until the stop.
//
// `start_hub_core` runs on the async runtime and spawns tasks only once
// nothing can fail any more, so a failed start leaves no task running and no
// listener bound. `shutdown_hub` sends the shutdown signal and then waits for
// the tasks one after the other in the handle's order; it sets no time limit
// of its own (the caller bounds it). The blocking pool given to the start
// must outlive the handle.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "hub-core/net/http_server.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/runtime/service_task.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/server/api_state.hpp"
#include "hub-core/server/hub_config.hpp"
#include "hub-core/util/data_folder.hpp"

namespace hub_core::server {

struct HubHandle {
  // The order the stop waits in: the API server task first.
  std::vector<runtime::ServiceTask> tasks;
  boost::asio::ip::tcp::endpoint local_addr;
  // Kept so that the journal lives until the stop.
  service::PrintServiceHandle print_service;
  std::shared_ptr<cloud::CloudLink> cloud;
  std::shared_ptr<const lan::LanHandles> lan;
  // The only sender of the shutdown watch; dropping it also stops every loop.
  runtime::ShutdownSender shutdown{false};
  // Held from before the journal opens until the stop has released it.
  std::optional<DataFolderLock> data_folder_lock;
};

// Tasks and listeners run on `executor`; journal, rendering and printer work
// on `pool`.
boost::asio::awaitable<std::expected<HubHandle, ServerError>> start_hub_core(
    HubConfig config, boost::asio::any_io_executor executor, runtime::BlockingPool& pool);

boost::asio::awaitable<void> shutdown_hub(HubHandle handle);

// The API server task: serves `handler` on `server` until the shutdown
// signal, then lets requests in progress finish (within the server's stop
// limit) and ends when the last connection has closed.
boost::asio::awaitable<void> run_api_server(net::HttpServer server, net::Handler handler,
                                            runtime::ShutdownReceiver shutdown);

}  // namespace hub_core::server
