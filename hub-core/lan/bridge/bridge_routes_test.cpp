/*
 * Checks the bridge routes without any hub. The forward is replaced by a lambda that records each
 * call and answers 200, and a CORS layer for one origin wraps every route. `call` sends each
 * request with that origin and a device token, wraps the body reader to note whether it was read,
 * and checks that every reply carries the CORS headers. The tests cover the path mapping, the
 * device id check, the body limit and the status query.
 */
#include "hub-core/lan/bridge/bridge_routes.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/testing/bridge_test_support.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/origin_guard.hpp"

namespace hub_core::lan {
namespace {

constexpr std::string_view kDeviceId = "aBcDeF01-2345-4789-8abc-def012345678";
constexpr std::string_view kOrigin = "https://till.tavro.test";

struct Forwarded {
  std::string method;
  std::string path;
  std::string body;
  std::optional<std::string> token;
};

class BridgeRoutesTest : public test::BridgeFixture {
 protected:
  BridgeRoutesTest() {
    make_bridge();
    net::Router router = bridge_router(
        bridge_,
        [this](std::shared_ptr<BranchBridge>, std::string method, std::string path, net::Headers headers,
               std::string body) -> boost::asio::awaitable<net::Response> {
          // Of the headers only the token is kept, to show that they reach the forward.
          forwarded_.push_back(
              {method, path, body,
               headers.first("x-device-token").transform([](std::string_view v) { return std::string(v); })});
          co_return net::json_text_response(200, R"({"forwarded":true})");
        });
    // Unmatched paths get the API's not-found reply.
    router.fallback(
        [](net::Request&) -> boost::asio::awaitable<net::Response> { co_return net::api_not_found(); });
    router.layer(net::api_cors(std::make_shared<const net::OriginSet>(net::OriginSet{std::string(kOrigin)})));
    handler_ = router.into_handler();
  }

  // A request whose body is read only if the handler asks, noting that it did.
  net::Response call(std::string method, std::string target, std::string body = {}) {
    net::Headers headers;
    headers.add("origin", kOrigin);
    headers.add("x-device-token", "tok");
    auto request =
        net::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    auto inner = std::move(request.body_reader);
    body_read_ = false;
    // Wraps the original reader so a test can tell whether a handler read the body at all.
    request.body_reader = [this, inner](std::size_t limit) -> boost::asio::awaitable<net::BodyResult> {
      body_read_ = true;
      co_return co_await inner(limit);
    };
    // Takes the request by value so it lives for the whole handler run.
    auto run = [](net::Handler h, net::Request r) -> boost::asio::awaitable<net::Response> {
      co_return co_await h(r);
    };
    auto reply = rig_.run(run(handler_, std::move(request)));
    EXPECT_EQ(reply.headers.first("access-control-allow-origin"), kOrigin) << "every reply is marked";
    EXPECT_EQ(reply.headers.first("vary"), "Origin");
    return reply;
  }

  std::vector<Forwarded> forwarded_;
  bool body_read_ = false;
  net::Handler handler_;
};

TEST_F(BridgeRoutesTest, EachRouteForwardsToItsLanPathWithoutTheQuery) {
  const std::string id(kDeviceId);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string upstream;
  };
  // Each target carries ?x=1 to show the query is dropped. The status route goes without one,
  // since it would refuse x.
  const Case cases[] = {
      {"GET", "/branch-hub/v1/health?x=1", "", "/lan/v1/health"},
      {"POST", "/branch-hub/v1/devices/" + id + "/actions?x=1", "not json",
       "/lan/v1/devices/" + id + "/actions"},
      {"PUT", "/branch-hub/v1/devices/" + id + "/live?x=1", "{}", "/lan/v1/devices/" + id + "/live"},
      {"GET", "/branch-hub/v1/branch/live?x=1", "", "/lan/v1/branch/live"},
      {"GET", "/branch-hub/v1/devices/" + id + "/actions/status", "",
       "/lan/v1/devices/" + id + "/actions/status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    forwarded_.clear();
    const auto reply = call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, 200u);
    ASSERT_EQ(forwarded_.size(), 1u);
    EXPECT_EQ(forwarded_[0].method, c.method);
    EXPECT_EQ(forwarded_[0].path, c.upstream);
    EXPECT_EQ(forwarded_[0].body, c.body);
    EXPECT_EQ(forwarded_[0].token, "tok");
  }
}

TEST_F(BridgeRoutesTest, TheDeviceIdMustBeAUuidAndIsCheckedBeforeTheBody) {
  const std::string good(kDeviceId);
  // Each differs from a valid id in length, or by a hyphen and a hex digit sitting in each other's
  // place.
  const std::string bad_ids[] = {good.substr(1), good + "0", "aBcDeF01-2345-4789-8abc0def012345678",
                                 "aBcDeF01-2345-4789-8abc-def01234567-",
                                 "aBcDeF0--2345-4789-8abc-def012345678"};
  for (const auto& id : bad_ids) {
    SCOPED_TRACE(id);
    for (const auto& [method, suffix] :
         {std::pair{"POST", "/actions"}, {"PUT", "/live"}, {"GET", "/actions/status"}}) {
      // The 3,000,000-byte body is over the limit, so a 413 here would mean the body was read
      // before the id check.
      const auto reply = call(method, "/branch-hub/v1/devices/" + id + suffix, std::string(3'000'000, 'x'));
      EXPECT_EQ(reply.status, 400u);
      EXPECT_EQ(reply.body, R"({"message":"INVALID_DEVICE_ID"})");
      EXPECT_FALSE(body_read_);
    }
  }
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(BridgeRoutesTest, BodiesUpToTwoMebibytesPassAndOneByteMoreIs413) {
  for (const char* method : {"POST", "PUT"}) {
    const std::string target = "/branch-hub/v1/devices/" + std::string(kDeviceId) +
                               (std::string(method) == "POST" ? "/actions" : "/live");
    forwarded_.clear();
    // A body of exactly the limit passes whole.
    EXPECT_EQ(call(method, target, std::string(2'097'152, 'a')).status, 200u) << method;
    ASSERT_EQ(forwarded_.size(), 1u);
    EXPECT_EQ(forwarded_[0].body.size(), 2'097'152u);
    const auto refused = call(method, target, std::string(2'097'153, 'a'));
    EXPECT_EQ(refused.status, 413u) << method;
    EXPECT_EQ(refused.body, R"({"message":"PAYLOAD_TOO_LARGE"})");
    // The refused call never reached the forward.
    EXPECT_EQ(forwarded_.size(), 1u);
  }
}

TEST_F(BridgeRoutesTest, TheStatusRoutePassesOnlyAPlainIdsList) {
  const std::string base = "/branch-hub/v1/devices/" + std::string(kDeviceId) + "/actions/status";
  const std::string up = "/lan/v1/devices/" + std::string(kDeviceId) + "/actions/status";
  // Pairs of sent query and expected upstream path, where INVALID_QUERY marks a refusal.
  const std::pair<std::string, std::string> cases[] = {
      {"", up},
      {"?", up},
      {"?ids=", up},
      {"?ids=a1,B2-c3", up + "?ids=a1,B2-c3"},
      {"?ids=a1%2Cb2", up + "?ids=a1,b2"},
      {"?ids=a1&ids=b2", up + "?ids=b2"},
      {"?ids=a1&ids=", up},
      {"?ids=,,--,", up + "?ids=,,--,"},
      {"?&&ids=a1&", up + "?ids=a1"},
      {"?ids=a1+b2", "INVALID_QUERY"},
      {"?ids=a1&x=1", "INVALID_QUERY"},
      {"?x=1", "INVALID_QUERY"},
      {"?ids=zz", "INVALID_QUERY"},
      {"?ids=%FF", "INVALID_QUERY"},
  };
  // Empty pairs, as in ?&&ids=a1&, are skipped, and an empty last ids sends no query at all.
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    forwarded_.clear();
    const auto reply = call("GET", base + query);
    if (want == "INVALID_QUERY") {
      EXPECT_EQ(reply.status, 400u);
      EXPECT_EQ(reply.body, R"({"message":"INVALID_QUERY"})");
      EXPECT_TRUE(forwarded_.empty());
    } else {
      ASSERT_EQ(forwarded_.size(), 1u);
      EXPECT_EQ(forwarded_[0].path, want);
    }
  }
}

}  // namespace
}  // namespace hub_core::lan
