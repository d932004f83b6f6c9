/*
 * Tests the Router end to end through testing::call, using requests from make_request. It covers
 * path matching and parameter decoding, 405 replies and method fallbacks, HEAD answered by GET,
 * layer order across merged routers, and replacement of a handler. Handlers built by named echo
 * their name and path parameters in the body, so each expectation shows which route ran and what
 * it was given.
 */
#include "hub-core/net/router.hpp"

#include <gtest/gtest.h>

#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/http_server_test_support.hpp"

namespace hub_core::net {
namespace {

using testing::call;

// A handler that answers its name and its path parameters as "name:k=v,...".
Handler named(std::string name) {
  return [name](Request& request) -> boost::asio::awaitable<Response> {
    std::string text = name;
    for (const auto& [k, v] : request.params) text += ":" + k + "=" + v;
    Response r;
    r.body = text;
    co_return r;
  };
}

// The literal "/items/special" is added after "/items/{id}" to show that specificity, not
// registration order, picks the route.
Handler local_api_table() {
  Router router;
  router.get("/health", named("health"))
      .get("/printers/discover", named("discover"))
      .get("/print-jobs", named("list"))
      .post("/print-jobs", named("submit"))
      .post("/print-jobs/{id}/cancel", named("cancel"))
      .post("/print-jobs/{id}/resolve-unknown", named("resolve"))
      .post("/pair", named("pair"))
      .get("/items/{id}", named("item"))
      .get("/items/special", named("special"));
  return std::move(router).into_handler();
}

TEST(Router, RoutesByMethodAndPattern) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
  };
  // The path is split before it is decoded, so "%2F" stays inside one parameter and a "%" without
  // two hex digits is kept. The query after "?" plays no part in matching, and "*" has no leading
  // slash, so it matches nothing.
  const Case cases[] = {
      {"GET", "/health", 200, "health"},
      {"GET", "/print-jobs?limit=5&status=queued", 200, "list"},
      {"POST", "/print-jobs", 200, "submit"},
      {"POST", "/print-jobs/job-1/cancel", 200, "cancel:id=job-1"},
      {"POST", "/print-jobs/a%20b/resolve-unknown", 200, "resolve:id=a b"},
      {"POST", "/print-jobs/%C3%A9%2F/cancel", 200, "cancel:id=\xC3\xA9/"},
      {"POST", "/print-jobs/50%/cancel", 200, "cancel:id=50%"},
      {"GET", "/items/special", 200, "special"},
      {"GET", "/items/other", 200, "item:id=other"},
      // Exact paths only: no trailing-slash folding, no case folding, no empty segment.
      {"GET", "/print-jobs/", 404, R"({"message":"NOT_FOUND"})"},
      {"GET", "/Health", 404, R"({"message":"NOT_FOUND"})"},
      {"POST", "/print-jobs//cancel", 404, R"({"message":"NOT_FOUND"})"},
      {"POST", "/print-jobs/x/cancel/", 404, R"({"message":"NOT_FOUND"})"},
      {"GET", "/nowhere", 404, R"({"message":"NOT_FOUND"})"},
      {"GET", "*", 404, R"({"message":"NOT_FOUND"})"},
      // A parameter that is not UTF-8 text once decoded.
      {"POST", "/print-jobs/%FF/cancel", 400, R"({"message":"INVALID_PATH"})"},
  };
  auto handler = local_api_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = call(handler, make_request(c.method, c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(Router, KnownPathWithOtherMethodIs405WithoutBody) {
  auto handler = local_api_table();
  // The allow header lists the methods of "/print-jobs" in the order they were registered.
  auto reply = call(handler, make_request("DELETE", "/print-jobs"));
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.headers.first("allow"), "GET, POST");
  EXPECT_EQ(call(handler, make_request("GET", "/pair")).status, 405);
  // HEAD is a method of its own unless asked for.
  EXPECT_EQ(call(handler, make_request("HEAD", "/health")).status, 405);
}

TEST(Router, MethodNotAllowedFallbackAndHeadFromGet) {
  Router router;
  router.get("/a", named("get-a"))
      .route("HEAD", "/b", named("head-b"))
      .get("/b", named("get-b"))
      .post("/c/{id}", named("post-c"))
      .fallback(named("path-fallback"))
      .method_not_allowed(named("method-fallback"))
      .answer_head_with_get();
  auto handler = std::move(router).into_handler();
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  // named sets no status, so every case, fallbacks included, expects 200. "/c/{id}" has no GET, so
  // HEAD there reaches the method fallback with its parameter already decoded, and an explicit
  // HEAD handler beats the GET one.
  const Case cases[] = {
      {"HEAD", "/a", "get-a"},
      {"HEAD", "/b", "head-b"},
      {"DELETE", "/a", "method-fallback"},
      {"HEAD", "/c/1", "method-fallback:id=1"},
      {"GET", "/c/1", "method-fallback:id=1"},
      {"HEAD", "/nowhere", "path-fallback"},
  };
  for (const auto& c : cases) {
    auto reply = call(handler, make_request(c.method, c.target));
    EXPECT_EQ(reply.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    // A custom method_not_allowed handler replaces the built-in 405, so no allow header is added.
    EXPECT_FALSE(reply.headers.contains("allow"));
  }
}

TEST(Router, LayersWrapEverythingLastAddedOutermost) {
  // Each layer adds its header after the inner handler returns, so the header order reads from
  // innermost to outermost.
  auto tag = [](std::string name) -> Layer {
    return [name](Request& request, const Handler& next) -> boost::asio::awaitable<Response> {
      Response r = co_await next(request);
      r.headers.add("x-layer", name);
      co_return r;
    };
  };
  Router bridge;
  bridge.get("/bridge/{device_id}", named("bridge")).layer(tag("bridge"));
  Router router;
  router.get("/health", named("health"));
  router.merge(std::move(bridge));
  router.layer(tag("inner")).layer(tag("outer"));
  auto handler = std::move(router).into_handler();

  auto layers_of = [](const Response& r) {
    std::string out;
    for (const auto& f : r.headers.fields()) {
      if (f.name == "x-layer") out += f.value + ";";
    }
    return out;
  };
  EXPECT_EQ(layers_of(call(handler, make_request("GET", "/health"))), "inner;outer;");
  auto bridged = call(handler, make_request("GET", "/bridge/d1"));
  EXPECT_EQ(bridged.body, "bridge:device_id=d1");
  // The bridge layer was wrapped around its route at merge time, so it runs inside the router's
  // own layers.
  EXPECT_EQ(layers_of(bridged), "bridge;inner;outer;");
  // The fallback and the 405 reply pass through the layers too.
  EXPECT_EQ(layers_of(call(handler, make_request("GET", "/none"))), "inner;outer;");
  // The 405 for POST /health and the 404 for "/health/" carry only the router's layers, since the
  // bridge layer wraps its own route alone.
  EXPECT_EQ(layers_of(call(handler, make_request("POST", "/health"))), "inner;outer;");
  EXPECT_EQ(layers_of(call(handler, make_request("GET", "/health/"))), "inner;outer;");
}

TEST(Router, LaterHandlerForSameRouteReplacesEarlierAndFallbackCanBeSet) {
  Router router;
  router.get("/a", named("first")).get("/a", named("second")).fallback(named("fallback"));
  auto handler = std::move(router).into_handler();
  // The second get for "/a" replaced the first instead of adding another route.
  EXPECT_EQ(call(handler, make_request("GET", "/a")).body, "second");
  EXPECT_EQ(call(handler, make_request("GET", "/b")).body, "fallback");
}

}  // namespace
}  // namespace hub_core::net
