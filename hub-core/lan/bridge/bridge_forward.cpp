/*
 * Passes one request to the assigned hub: an admission check first, then at most two rounds of
 * endpoint search and send. Each round's search runs as its own task on the caller's executor. A
 * round whose send or body read fails stores that address in `failed`, so the next search will not
 * hand back the same cached endpoint. Redirects, oversized bodies and search failures end the call
 * at once. Every path returns a JSON reply instead of throwing, built by the helpers above the
 * entry point.
 */
#include "hub-core/lan/bridge/bridge_forward.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/bridge/bridge_admission.hpp"
#include "hub-core/lan/bridge/bridge_search.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {

namespace {

// Built once, on first use, and shared by every call.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::bridge");
  return logger;
}

// The error body always has `message`, and has `detail` only when one is given.
net::Response failure(std::uint16_t status, std::string_view code, std::optional<std::string> detail = {}) {
  json::Object body;
  body.insert_or_assign("message", std::string(code));
  if (detail) body.insert_or_assign("detail", std::move(*detail));
  return net::json_response(status, json::Value(std::move(body)));
}

net::Response unreachable(std::optional<std::string> detail = {}) {
  return failure(502, "BRANCH_HUB_UNREACHABLE", std::move(detail));
}

// Copies only the first value of each listed name, and only if all its characters are visible
// ASCII or tab; names keep the list's order. Example: of two x-device-token values only the first
// is sent, a value with a non-ASCII byte is dropped, and an empty value passes.
std::vector<net::HttpHeader> upstream_headers(const net::Headers& headers) {
  std::vector<net::HttpHeader> copied;
  for (std::string_view name : kForwardedHeaders) {
    const auto value = headers.first(name);
    if (value && net::is_visible_ascii_or_tab(*value))
      copied.push_back({std::string(name), std::string(*value)});
  }
  return copied;
}

void warn_attempt(std::string_view message, const std::string& err, const VerifiedEndpoint& endpoint,
                  int attempt) {
  log().warn(message, {logging::field("err", err), logging::field("addr", net::endpoint_text(endpoint.addr)),
                       logging::field("attempt", attempt)});
}

}  // namespace

boost::asio::awaitable<net::Response> bridge_forward(std::shared_ptr<BranchBridge> bridge, std::string method,
                                                     std::string path, net::Headers headers,
                                                     std::string body) {
  auto admitted = check_bridge_target(*bridge, headers);
  if (auto* refused = std::get_if<net::Response>(&admitted)) co_return std::move(*refused);
  const BridgeTarget target = std::get<BridgeTarget>(std::move(admitted));
  const auto copied = upstream_headers(headers);
  auto executor = co_await boost::asio::this_coro::executor;

  std::optional<boost::asio::ip::tcp::endpoint> failed;
  // Two rounds at most: the first may reuse the cached endpoint, and the second searches again
  // while avoiding the address that just failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto search = runtime::spawn_task(
        executor, refresh_bridge_endpoint(bridge, target.hub_id, target.cache_key, failed));
    auto found = co_await search.join();
    // The joined task gave no result at all, which is distinct from a search that ran and reported
    // an error.
    if (!found) co_return unreachable("BRIDGE_SEARCH_FAILED");
    if (!*found) co_return unreachable(std::move(found->error()));
    const VerifiedEndpoint endpoint = std::move(**found);

    net::HttpRequest request;
    request.method = method;
    request.url = fmt::format("https://{}:{}{}", endpoint.host_name, endpoint.addr.port(), path);
    request.headers = copied;
    request.body = body;
    auto reply = co_await endpoint.client->send(std::move(request));
    if (!reply) {
      warn_attempt("bridge forward failed; refreshing endpoint", reply.error().message, endpoint, attempt);
      failed = endpoint.addr;
      continue;
    }
    // A 3xx is never followed. The verified endpoint is dropped so the next request searches
    // again, and this one is not retried.
    if (reply->status >= 300 && reply->status <= 399) {
      co_await reset_bridge_endpoint(*bridge);
      co_return unreachable("REDIRECT_REFUSED");
    }
    const std::string content_type(reply->header("content-type").value_or("application/json"));
    if (reply->body_error) {
      // An oversized body is the hub's answer, not a broken link, so it is not retried.
      if (reply->body_error->kind == net::HttpBodyErrorKind::TooLarge) {
        co_return failure(502, "BRANCH_HUB_RESPONSE_TOO_LARGE");
      }
      warn_attempt("bridge upstream body read failed; refreshing endpoint", reply->body_error->message,
                   endpoint, attempt);
      failed = endpoint.addr;
      continue;
    }
    // The test shows a body of 2,097,152 bytes passing and one byte more refused.
    if (reply->body.size() > kBridgeBodyLimit) co_return failure(502, "BRANCH_HUB_RESPONSE_TOO_LARGE");

    net::Response response;
    response.status = static_cast<std::uint16_t>(reply->status);
    response.headers.set("content-type", content_type);
    response.body = std::move(reply->body);
    co_return response;
  }
  // Both rounds failed to send or read, so the reply carries no detail.
  co_return unreachable();
}

}  // namespace hub_core::lan
