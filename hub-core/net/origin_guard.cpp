/*
 * Puts a browser-origin check in front of a handler, as a layer. The request's `Origin` value is
 * checked first: it must be visible ASCII or tab and must exactly match an entry in the shared
 * allowed set, otherwise the reply is the 403 refusal. An admitted `OPTIONS` request is answered
 * here and never reaches `next`. Any other admitted request goes to `next`, and its reply is then
 * marked.
 */
#include "hub-core/net/origin_guard.hpp"

#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::net {
namespace {

// Uses `set`, not `add`, so any allow-origin or vary header the inner handler already set is
// replaced, and each name appears once.
void mark(Response& reply, std::string_view origin) {
  reply.headers.set("access-control-allow-origin", origin);
  reply.headers.set("vary", "Origin");
}

}  // namespace

Response cors_forbidden() {
  return error_response(api_error(403, "FORBIDDEN"));
}

// The rules go into one immutable shared object that every copy of the returned lambda captures,
// so each call reads them without copying or locking.
Layer cors_layer(CorsRules rules) {
  auto shared = std::make_shared<const CorsRules>(std::move(rules));
  return [shared](Request& request, const Handler& next) -> boost::asio::awaitable<Response> {
    const CorsRules& r = *shared;
    auto origin_header = request.header("origin");
    if (!origin_header) {
      // The predicate is optional. If it is unset, or it rejects the request, a request without
      // `Origin` is refused, and that includes a preflight.
      if (r.admit_without_origin && r.admit_without_origin(request)) co_return co_await next(request);
      co_return cors_forbidden();
    }
    // Copied: the handler may change the request's headers.
    std::string origin(*origin_header);
    // A null allowed set refuses every origin, just as an empty set does.
    if (!is_visible_ascii_or_tab(origin) || !r.allowed_origins || !r.allowed_origins->contains(origin)) {
      co_return cors_forbidden();
    }
    if (request.method == "OPTIONS") {
      Response preflight;
      preflight.status = 204;
      // The preflight's fields keep the order in which they are added here, and `mark` then
      // appends allow-origin and vary last.
      preflight.headers.add("access-control-allow-methods", r.allow_methods);
      preflight.headers.add("access-control-allow-headers", r.allow_headers);
      if (r.max_age) preflight.headers.add("access-control-max-age", *r.max_age);
      preflight.headers.add("access-control-allow-private-network", "true");
      mark(preflight, origin);
      co_return preflight;
    }
    Response reply = co_await next(request);
    mark(reply, origin);
    co_return reply;
  };
}

Layer api_cors(std::shared_ptr<const OriginSet> allowed_origins) {
  return cors_layer(CorsRules{
      .allowed_origins = std::move(allowed_origins),
      .allow_methods = "GET, POST, PUT, OPTIONS",
      .allow_headers = "content-type, x-device-token, x-device-id, x-pos-till-id, x-pos-assignment-version, "
                       "x-expected-hub-id, x-hub-assignment-revision",
      .max_age = std::nullopt,
      .admit_without_origin = nullptr,
  });
}

}  // namespace hub_core::net
