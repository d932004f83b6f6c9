/*
 * Serves printer discovery over the local API. The handler runs the discovery scan on the print
 * service's blocking-pool executor against the sources held in the state. It wraps the list it
 * finds under "printers" and maps any failure through `ServiceError` to the API's error reply.
 */
#include "hub-core/server/discover_api.hpp"

#include <variant>

#include "hub-core/print/discovery_json.hpp"
#include "hub-core/print/discovery_scan.hpp"
#include "hub-core/server/service_error_reply.hpp"

namespace hub_core::server {
namespace asio = boost::asio;

namespace {

// A `DiscoveryError` keeps its detail, and every other kind of failure is reported only as a
// failed task.
service::ServiceError to_service_error(print::DiscoveryFailure failure) {
  if (auto* error = std::get_if<print::DiscoveryError>(&failure))
    return service::ServiceError::discovery(*error);
  return service::ServiceError::task_failed();
}

}  // namespace

asio::awaitable<ApiResult> api_discover_printers(ApiState state, net::Request&) {
  // Both handles are needed, because the pool comes from the print service and the sources come
  // from discovery; without either, the reply is the same error as a failed job.
  if (!state.print_service || !state.discovery) {
    co_return std::unexpected(service_error_to_api(service::ServiceError::task_failed()));
  }
  auto pool = state.print_service->pool().executor();
  auto found = co_await print::discover_printers(std::move(pool), *state.discovery);
  if (!found) co_return std::unexpected(service_error_to_api(to_service_error(std::move(found.error()))));
  json::Object reply;
  reply.insert_or_assign("printers", print::discovered_printer_list_to_value(*found));
  co_return net::json_response(200, json::Value(std::move(reply)));
}

void add_discover_routes(net::Router& router, const ApiState& state) {
  router.get("/printers/discover", with_state(state, api_discover_printers));
}

}  // namespace hub_core::server
