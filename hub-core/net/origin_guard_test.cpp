/*
 * Tests the origin guard by running the routed handler directly through `call`, with no socket.
 * The fixture's routes count how often they run. That count shows that refusals and preflights
 * never reach a route, while admitted requests get marked replies whatever their status. Two
 * standalone tests cover an empty allowed set and custom rules with a cache time and an admission
 * predicate.
 */
#include "hub-core/net/origin_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/http_server_test_support.hpp"
#include "hub-core/net/router.hpp"

namespace hub_core::net {
namespace {

using testing::call;

constexpr std::string_view kAllowed = "https://pos.example.com";
constexpr std::string_view kForbidden = R"({"message":"FORBIDDEN"})";

class OriginGuardTest : public ::testing::Test {
 protected:
  OriginGuardTest() {
    Router router;
    // `calls` is atomic and counts route runs. The refusal and preflight tests expect it to stay
    // at 0.
    router.get("/health", [this](Request&) -> boost::asio::awaitable<Response> {
      ++calls;
      co_return json_text_response(200, R"({"ok":true})");
    });
    router.post("/fail", [this](Request&) -> boost::asio::awaitable<Response> {
      ++calls;
      Response r = error_response(bad_request("INVALID_DEVICE_ID"));
      // Sets its own vary and allow-origin headers, so the test can show that the guard replaces
      // them instead of adding a second copy.
      r.headers.set("vary", "Accept");
      r.headers.set("access-control-allow-origin", "*");
      co_return r;
    });
    // The guard is applied as a layer, so it also wraps the router's own 404 fallback and 405
    // replies.
    router.layer(api_cors(
        std::make_shared<const OriginSet>(OriginSet{std::string(kAllowed), "http://localhost:5173"})));
    handler = std::move(router).into_handler();
  }

  // Each origin becomes a separate `Origin` header, in order, and an empty list sends no `Origin`
  // at all.
  Response send(std::string method, std::string target, std::vector<std::string> origins) {
    Headers headers;
    for (const auto& o : origins) headers.add("Origin", o);
    return call(handler, make_request(std::move(method), std::move(target), headers));
  }

  Handler handler;
  std::atomic<int> calls{0};
};

// True if either cross-origin header is present. Refusals must carry neither.
bool has_cors(const Response& r) {
  return r.headers.contains("access-control-allow-origin") || r.headers.contains("vary");
}

TEST_F(OriginGuardTest, RefusesEveryOriginOutsideTheSetBeforeAnyRoute) {
  struct Case {
    std::string label;
    std::string method;
    std::vector<std::string> origins;
  };
  // Every listed variant differs from an allowed origin by at least one byte, so exact matching
  // refuses it. The "missing" cases are refused because `api_cors` sets no admission predicate.
  // The last case puts the allowed origin second, and it is still refused.
  const Case cases[] = {
      {"missing", "GET", {}},
      {"missing preflight", "OPTIONS", {}},
      {"unlisted", "GET", {"https://evil.example.com"}},
      {"unlisted preflight", "OPTIONS", {"https://evil.example.com"}},
      {"letter case", "GET", {"https://POS.example.com"}},
      {"scheme case", "GET", {"HTTPS://pos.example.com"}},
      {"trailing slash", "GET", {"https://pos.example.com/"}},
      {"explicit default port", "GET", {"https://pos.example.com:443"}},
      {"surrounding space", "GET", {" https://pos.example.com"}},
      {"the word null", "GET", {"null"}},
      {"empty", "GET", {""}},
      {"non-ASCII byte", "GET", {"https://p\xC3\xB6s.example.com"}},
      {"control byte", "GET", {"https://pos.example.com\x01"}},
      {"only the first counts", "GET", {"https://evil.example.com", std::string(kAllowed)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = send(c.method, "/health", c.origins);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kForbidden);
    EXPECT_EQ(r.headers.first("content-type"), kJsonContentType);
    // A refusal carries no cross-origin headers, so a page on another origin cannot read it.
    EXPECT_FALSE(has_cors(r));
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(OriginGuardTest, AdmittedRepliesCarryTheOriginWhateverTheirStatus) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
  };
  const Case cases[] = {
      {"GET", "/health", 200},
      {"POST", "/fail", 400},      // a route's error, whose own vary and allow-origin are replaced
      {"GET", "/nowhere", 404},    // the fallback
      {"DELETE", "/health", 405},  // refused by the router
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The allowed origin comes first here, so the request is admitted even though a second,
    // unlisted `Origin` follows it.
    auto r = send(c.method, c.target, {std::string(kAllowed), "https://evil.example.com"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.first("access-control-allow-origin"), kAllowed);
    EXPECT_EQ(r.headers.first("vary"), "Origin");
    // Counts both names together. A total of 2 means exactly one of each, so the route's own
    // copies on /fail were overwritten, not added to.
    int vary_count = 0;
    for (const auto& f : r.headers.fields())
      vary_count += f.name == "vary" || f.name == "access-control-allow-origin";
    EXPECT_EQ(vary_count, 2);
    // `api_cors` sets no max_age, and the guard never adds a credentials header.
    EXPECT_FALSE(r.headers.contains("access-control-max-age"));
    EXPECT_FALSE(r.headers.contains("access-control-allow-credentials"));
  }
  // The guard leaves the fallback's body unchanged.
  EXPECT_EQ(send("GET", "/nowhere", {std::string(kAllowed)}).body, R"({"message":"NOT_FOUND"})");
  EXPECT_EQ(send("GET", "/health", {"http://localhost:5173"}).status, 200);
}

TEST_F(OriginGuardTest, PreflightIsAnsweredWithoutRouting) {
  // Two of these targets match no route, yet each still gets 204, because the preflight is
  // answered before routing.
  for (std::string target : {"/health", "/print-jobs/x/cancel", "/no/route/here"}) {
    SCOPED_TRACE(target);
    auto r = send("OPTIONS", target, {std::string(kAllowed)});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"access-control-allow-methods", "GET, POST, PUT, OPTIONS"},
        {"access-control-allow-headers",
         "content-type, x-device-token, x-device-id, x-pos-till-id, x-pos-assignment-version, "
         "x-expected-hub-id, "
         "x-hub-assignment-revision"},
        {"access-control-allow-private-network", "true"},
        {"access-control-allow-origin", std::string(kAllowed)},
        {"vary", "Origin"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : r.headers.fields()) got.emplace_back(f.name, f.value);
    // Compares the full ordered field list: the three preflight headers in the order they are
    // added, then `mark`'s two.
    EXPECT_EQ(got, expected);
    // Fixes the allowed-header list at 128 bytes.
    EXPECT_EQ(expected[1].second.size(), 128u);
  }
  EXPECT_EQ(calls, 0);
}

TEST(OriginGuard, EmptySetAdmitsNothing) {
  Router router;
  router.get("/health", [](Request&) -> boost::asio::awaitable<Response> { co_return Response{}; });
  router.layer(api_cors(std::make_shared<const OriginSet>()));
  auto handler = std::move(router).into_handler();
  Headers h;
  h.add("origin", "");
  // With an empty allowed set, a request that does carry an `Origin` header is still refused.
  EXPECT_EQ(call(handler, make_request("GET", "/health", h)).status, 403);
}

TEST(OriginGuard, RulesCanAdmitChosenRequestsWithoutOriginAndSendACacheTime) {
  Router router;
  router.get("/lan/v1/health", [](Request&) -> boost::asio::awaitable<Response> { co_return Response{}; });
  router.layer(cors_layer(CorsRules{
      .allowed_origins = std::make_shared<const OriginSet>(OriginSet{"https://pos.example.com"}),
      .allow_methods = "GET",
      .allow_headers = "content-type",
      .max_age = "600",
      .admit_without_origin =
          [](const Request& r) { return r.method == "GET" && r.path == "/lan/v1/health"; },
  }));
  auto handler = std::move(router).into_handler();

  // The query string is not part of `path`, as the expected 200 shows, so the predicate matches
  // this request.
  auto plain = call(handler, make_request("GET", "/lan/v1/health?x=1"));
  EXPECT_EQ(plain.status, 200);
  // A request admitted without `Origin` passes through without any cross-origin headers.
  EXPECT_FALSE(has_cors(plain));
  // The predicate accepts only GET, so a preflight without `Origin` is refused.
  EXPECT_EQ(call(handler, make_request("OPTIONS", "/lan/v1/health")).status, 403);

  Headers h;
  h.add("origin", "https://pos.example.com");
  auto preflight = call(handler, make_request("OPTIONS", "/any", h));
  std::vector<std::string> names;
  for (const auto& f : preflight.headers.fields()) names.push_back(f.name);
  // max_age is set in these rules, so `access-control-max-age` appears, placed between
  // allow-headers and the private-network header.
  EXPECT_EQ(names, (std::vector<std::string>{"access-control-allow-methods", "access-control-allow-headers",
                                             "access-control-max-age", "access-control-allow-private-network",
                                             "access-control-allow-origin", "vary"}));
}

}  // namespace
}  // namespace hub_core::net
