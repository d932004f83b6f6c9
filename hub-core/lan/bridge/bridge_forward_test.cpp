/*
 * Drives bridge_forward end to end against fake hubs that the fixture announces, with the bridge
 * paired and another hub assigned before each test. Each test checks one outcome: the reply passed
 * back with the chosen headers, a refused admission, the body size edge, a refused redirect, a hub
 * found again after it moved, and a search that times out. `forward` runs one call to completion
 * on the rig. `stored` reads the bridge's status under its shared lock, since the search writes it
 * under the unique lock.
 */
#include "hub-core/lan/bridge/bridge_forward.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/lan/testing/bridge_test_support.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using namespace std::chrono_literals;
using hub_core::testing::FakeHttpReply;

constexpr std::string_view kDevice = "aBcDeF01-2345-4789-8abc-def012345678";

class BridgeForwardTest : public test::BridgeFixture {
 protected:
  // Every test starts paired, with another hub as the assigned one, so admission passes unless a
  // test's headers say otherwise.
  BridgeForwardTest() {
    pair();
    assign(std::string(test::kOtherHub));
  }

  net::Response forward(std::string method, std::string path, net::Headers headers = {},
                        std::string body = {}) {
    return rig_.run(
        bridge_forward(bridge_, std::move(method), std::move(path), std::move(headers), std::move(body)));
  }

  std::string actions_path() const { return "/lan/v1/devices/" + std::string(kDevice) + "/actions"; }

  BridgeStatus stored() const {
    std::shared_lock lock(bridge_->status_mutex);
    return bridge_->status;
  }
};

TEST_F(BridgeForwardTest, SendsTheChosenHeadersAndBodyAndPassesTheHubsReplyBack) {
  make_bridge();
  auto hub = fake_hub("127.0.0.2");
  announce(test::kOtherHub, "127.0.0.2", hub->port());
  // Replies are handed out in order, one per POST, so the three POST forwards below see 409, 401
  // and 200.
  hub->set_replies("POST", actions_path(),
                   {{.status = 409,
                     .headers = {{"content-type", "application/json"}},
                     .body = R"({"message":"ACTION_CONFLICT"})"},
                    {.status = 401, .body = R"({"message":"DEVICE_TOKEN_REQUIRED"})"},
                    {.status = 200, .headers = {{"content-type", "text/plain"}}, .body = "fine"}});
  net::Headers headers;
  headers.add("x-pos-till-id", "caf\xc3\xa9");  // not visible ASCII: dropped
  // Not in the forwarded list, so it never reaches the hub.
  headers.add("x-expected-hub-id", std::string(test::kOtherHub));
  // A tab is allowed, so this value goes; the second x-device-token below is dropped because only
  // the first value is copied.
  headers.add("x-device-token", "tok\tens");
  headers.add("x-device-token", "second");
  // Not in the forwarded list, so it is never sent.
  headers.add("cookie", "c=1");
  headers.add("content-type", "application/json");
  headers.add("origin", "https://till.tavro.test");
  headers.add("x-device-id", std::string(kDevice));
  // An empty value still counts as present and is sent.
  headers.add("x-pos-assignment-version", "");

  const auto conflict = forward("POST", actions_path(), headers, R"({"actions":[]})");
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(conflict.body, R"({"message":"ACTION_CONFLICT"})");
  EXPECT_EQ(conflict.headers.first("content-type"), "application/json");
  const auto refused = forward("POST", actions_path(), headers, R"({"actions":[]})");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.headers.first("content-type"), "application/json") << "the default";
  const auto plain = forward("POST", actions_path(), headers, {});
  EXPECT_EQ(plain.status, 200u);
  EXPECT_EQ(plain.headers.first("content-type"), "text/plain");
  EXPECT_EQ(plain.body, "fine");
  const auto health = forward("GET", "/lan/v1/health");
  EXPECT_EQ(health.body, test::health_body(test::kOtherHub));

  const auto requests = hub->requests();
  ASSERT_EQ(requests.size(), 5u);  // the probe, then the four forwards
  // requests[0] is the probe, so requests[1] is the first forward, the POST that got 409.
  const auto& sent = requests[1];
  EXPECT_EQ(sent.target, actions_path());
  EXPECT_EQ(sent.body, R"({"actions":[]})");
  EXPECT_EQ(sent.server_name, cert::lan_hostname(test::kOtherHub));
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [name, value] : sent.headers) {
    // Host and Content-Length are left out of the comparison; the rest are compared in the order
    // sent.
    if (name != "Host" && name != "Content-Length") kept.emplace_back(name, value);
  }
  // The User-Agent is not one of the caller's headers. The rest follow kForwardedHeaders order,
  // without the dropped x-pos-till-id and without the second token.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"User-Agent", "RurizIziBridge/0.1.0"}, {"origin", "https://till.tavro.test"},
      {"content-type", "application/json"},   {"x-device-token", "tok\tens"},
      {"x-device-id", std::string(kDevice)},  {"x-pos-assignment-version", ""},
  };
  EXPECT_EQ(kept, want);
  // The third forward passed an empty body.
  EXPECT_EQ(requests[3].body, "");
  EXPECT_EQ(requests[4].method, "GET");
  EXPECT_EQ(requests[4].body, "");
  // A GET with no body carries no content-length.
  EXPECT_EQ(requests[4].header("content-length"), std::nullopt);
  // One connection for the probe and every forward.
  for (const auto& r : requests) EXPECT_EQ(r.connection, 1u);
}

TEST_F(BridgeForwardTest, ARefusedAdmissionIsTheReplyWithoutContact) {
  make_bridge();
  net::Headers headers;
  // This PC's own hub is not the assigned one, so expecting it is refused before any lookup.
  headers.add("x-expected-hub-id", std::string(test::kThisHub));
  const auto reply = forward("GET", "/lan/v1/health", headers);
  EXPECT_EQ(reply.status, 409u);
  // No DNS-SD name was resolved, so no hub was contacted.
  EXPECT_EQ(dns_sd_->resolved_names().size(), 0u);
}

TEST_F(BridgeForwardTest, AReplyBodyOfTwoMebibytesPassesAndOneByteMoreIsRefused) {
  make_bridge();
  auto hub = fake_hub("127.0.0.2");
  announce(test::kOtherHub, "127.0.0.2", hub->port());
  // Exactly 2,097,152 bytes must still pass; the next reply is one byte over.
  hub->set_reply("/lan/v1/branch/live", {.body = std::string(2'097'152, 'l')});
  EXPECT_EQ(forward("GET", "/lan/v1/branch/live").body.size(), 2'097'152u);
  hub->set_reply("/lan/v1/branch/live", {.body = std::string(2'097'153, 'l')});
  const auto refused = forward("GET", "/lan/v1/branch/live");
  EXPECT_EQ(refused.status, 502u);
  EXPECT_EQ(refused.body, R"({"message":"BRANCH_HUB_RESPONSE_TOO_LARGE"})");
}

TEST_F(BridgeForwardTest, ARedirectIsRefusedAndForgetsTheVerifiedHub) {
  make_bridge();
  auto hub = fake_hub("127.0.0.2");
  announce(test::kOtherHub, "127.0.0.2", hub->port());
  hub->set_reply("/lan/v1/branch/live", {.status = 302, .headers = {{"location", "https://10.0.0.9/"}}});
  const auto reply = forward("GET", "/lan/v1/branch/live");
  EXPECT_EQ(reply.status, 502u);
  EXPECT_EQ(reply.body, R"({"detail":"REDIRECT_REFUSED","message":"BRANCH_HUB_UNREACHABLE"})");
  // The redirect cleared the verified address and put the state back to Searching.
  EXPECT_EQ(stored().verified_addr, std::nullopt);
  EXPECT_EQ(stored().state, BridgeState::Searching);
  EXPECT_FALSE(bridge_->endpoint.has_value());
  EXPECT_EQ(hub->requests().size(), 2u) << "no retry";
}

TEST_F(BridgeForwardTest, AHubThatMovedIsFoundAgainAfterOneWarning) {
  // A zero interval lets the second forward browse right after the first.
  make_bridge({.min_browse_interval = 0ms});
  auto old_place = fake_hub("127.0.0.2");
  // The first forward reaches the hub through this cached address, without a browse.
  save_verified_hub_cache(*bridge_, key_for(test::kOtherHub),
                          {boost::asio::ip::make_address("127.0.0.2"), old_place->port()});
  ASSERT_EQ(forward("GET", "/lan/v1/health").status, 200u);

  const auto old_port = old_place->port();
  old_place.reset();  // the hub went away from there
  auto new_place = fake_hub("127.0.0.3");
  announce(test::kOtherHub, "127.0.0.3", new_place->port());
  hub_core::logging::LogCapture logs;
  // The first send hits the closed port and logs one warning. The second round then browses and
  // finds 127.0.0.3.
  const auto reply = forward("GET", "/lan/v1/health");
  EXPECT_EQ(reply.status, 200u);
  const auto warnings = logs.find("hub_core::lan::bridge", "bridge forward failed; refreshing endpoint");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field_value("attempt"), "0");
  EXPECT_EQ(warnings[0].field_value("addr"), "127.0.0.2:" + std::to_string(old_port));
  EXPECT_TRUE(warnings[0].field_value("err").has_value());
  // The new address has replaced the old one as the verified address.
  EXPECT_EQ(stored().verified_addr, "127.0.0.3:" + std::to_string(new_place->port()));
}

TEST_F(BridgeForwardTest, NoHubAnsweringGivesTheSearchsFailure) {
  // The probe times out after 300 ms, long before the hub's 3 s delay ends.
  make_bridge({.probe_timeout = 300ms});
  auto silent = fake_hub("127.0.0.2");
  silent->set_reply("/lan/v1/health", {.body = "{}", .head_delay = 3s});
  announce(test::kOtherHub, "127.0.0.2", silent->port());
  const auto reply = forward("GET", "/lan/v1/health");
  EXPECT_EQ(reply.status, 502u);
  EXPECT_EQ(reply.body, R"({"detail":"TLS_PROBE_TIMEOUT","message":"BRANCH_HUB_UNREACHABLE"})");
  // A failed search leaves the bridge Unreachable.
  EXPECT_EQ(stored().state, BridgeState::Unreachable);
}

}  // namespace
}  // namespace hub_core::lan
