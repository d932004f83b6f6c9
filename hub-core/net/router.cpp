/*
 * Builds a table of routes from method and pattern registrations, then freezes it into one
 * handler. That handler splits each request path at slashes, picks the most specific matching
 * pattern, decodes its parameters and calls the handler for the method. Every registration call
 * mutates the Router and returns it for chaining. into_handler moves the routes and fallbacks into
 * a shared Table and wraps its dispatch in the layers, so it has to come last. merge replays
 * another router's routes through route, with that router's layers already wrapped around each
 * handler.
 */
#include "hub-core/net/router.hpp"

#include <memory>
#include <optional>

#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net {
namespace {

// A path not starting with "/" yields no parts, so it matches no route. "/" yields one empty part,
// and "/a/" yields "a" plus an empty part, which is why a trailing slash never folds.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

boost::asio::awaitable<Response> not_found_handler(Request&) {
  co_return api_not_found();
}

}  // namespace

struct Router::Table {
  std::vector<Route> routes;
  Handler fallback;
  Handler method_not_allowed;
  bool head_from_get = false;

  static const Handler* handler_for(const Route& r, std::string_view method) {
    for (const auto& m : r.methods) {
      if (m.method == method) return &m.handler;
    }
    return nullptr;
  }

  // A route must have as many segments as the path has parts, every literal must be equal, and
  // every parameter must be non-empty. A later candidate replaces the best only when it is
  // strictly more specific, so equal ties keep the first one registered.
  const Route* match(const std::vector<std::string_view>& parts) const {
    const Route* best = nullptr;
    for (const auto& r : routes) {
      if (r.segments.size() != parts.size()) continue;
      bool ok = true;
      for (std::size_t i = 0; i < parts.size() && ok; ++i) {
        ok = r.segments[i].param ? !parts[i].empty() : r.segments[i].text == parts[i];
      }
      if (!ok) continue;
      if (!best || more_specific(r, *best)) best = &r;
    }
    return best;
  }

  static bool more_specific(const Route& a, const Route& b) {
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      // The first position where one route has a literal and the other a parameter decides:
      // "/items/special" beats "/items/{id}".
      if (a.segments[i].param != b.segments[i].param) return !a.segments[i].param;
    }
    return false;
  }

  boost::asio::awaitable<Response> dispatch(Request& request) const {
    auto parts = split_path(request.path);
    const Route* r = match(parts);
    if (!r) co_return co_await fallback(request);

    // Params are filled before the method is checked, so the method-not-allowed handler sees them
    // too. A parameter that fails to decode answers 400 before any handler runs.
    request.params.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!r->segments[i].param) continue;
      auto decoded = percent_decode(parts[i], {.require_utf8 = true});
      if (!decoded) co_return error_response(bad_request("INVALID_PATH"));
      request.params.emplace_back(r->segments[i].text, std::move(*decoded));
    }
    const Handler* handler = handler_for(*r, request.method);
    if (!handler && head_from_get && request.method == "HEAD") handler = handler_for(*r, "GET");
    if (handler) co_return co_await (*handler)(request);
    if (method_not_allowed) co_return co_await method_not_allowed(request);
    // With no custom handler, a bare 405 lists every registered method of the route in
    // registration order, such as "GET, POST".
    Response refused;
    refused.status = 405;
    std::string allow;
    for (const auto& m : r->methods) {
      if (!allow.empty()) allow += ", ";
      allow += m.method;
    }
    refused.headers.set("allow", allow);
    co_return refused;
  }
};

Router::Router() : fallback_(not_found_handler) {}

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler) {
  for (auto& r : routes_) {
    if (r.pattern != pattern) continue;
    for (auto& m : r.methods) {
      if (m.method == method) {
        m.handler = std::move(handler);
        return *this;
      }
    }
    r.methods.push_back(MethodHandler{std::string(method), std::move(handler)});
    return *this;
  }
  Route r;
  r.pattern = std::string(pattern);
  for (auto part : split_path(pattern)) {
    // A part such as "{}" still counts as a parameter, one with an empty name.
    bool param = part.size() >= 2 && part.front() == '{' && part.back() == '}';
    r.segments.push_back(Segment{param, std::string(param ? part.substr(1, part.size() - 2) : part)});
  }
  r.methods.push_back(MethodHandler{std::string(method), std::move(handler)});
  routes_.push_back(std::move(r));
  return *this;
}

Router& Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
  return *this;
}

Router& Router::method_not_allowed(Handler handler) {
  method_not_allowed_ = std::move(handler);
  return *this;
}

Router& Router::answer_head_with_get() {
  head_from_get_ = true;
  return *this;
}

Router& Router::layer(Layer layer) {
  layers_.push_back(std::move(layer));
  return *this;
}

namespace {

Handler wrap(std::vector<Layer> layers, Handler inner) {
  for (auto& layer : layers) {
    // Each pass wraps the previous result, so the first layer sits innermost and the last
    // outermost. The shared pointer lets copies of the wrapper share one inner handler.
    auto next = std::make_shared<const Handler>(std::move(inner));
    inner = [layer = std::move(layer), next](Request& request) { return layer(request, *next); };
  }
  return inner;
}

}  // namespace

Router& Router::merge(Router other) {
  for (auto& r : other.routes_) {
    for (auto& m : r.methods) {
      route(m.method, r.pattern,
            other.layers_.empty() ? std::move(m.handler) : wrap(other.layers_, std::move(m.handler)));
    }
  }
  return *this;
}

Handler Router::into_handler() {
  auto table = std::make_shared<Table>();
  table->routes = std::move(routes_);
  table->fallback = std::move(fallback_);
  table->method_not_allowed = std::move(method_not_allowed_);
  table->head_from_get = head_from_get_;
  Handler inner = [table](Request& request) { return table->dispatch(request); };
  return wrap(std::move(layers_), std::move(inner));
}

}  // namespace hub_core::net
