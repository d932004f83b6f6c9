#include "hub-core/lan/bridge/bridge_search.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/lan/testing/bridge_test_support.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/runtime/task.hpp"

namespace hub_core::lan {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using hub_core::testing::FakeHttpReply;

tcp::endpoint at(std::string_view address, std::uint16_t port) {
  return {boost::asio::ip::make_address(std::string(address)), port};
}

class BridgeSearchTest : public test::BridgeFixture {
 protected:
  BridgeSearchTest() {
    pair();
    assign(std::string(test::kOtherHub));
  }

  std::expected<std::shared_ptr<net::HttpClient>, std::string> probe(
      const tcp::endpoint& candidate, std::string_view hub_id = test::kOtherHub) {
    const std::string id(hub_id);
    return rig_.run(tls_probe(*bridge_, candidate, cert::lan_hostname(id), id));
  }

  SearchResult search(std::optional<tcp::endpoint> failed = std::nullopt) {
    return rig_.run(
        refresh_bridge_endpoint(bridge_, std::string(test::kOtherHub), key_for(test::kOtherHub), failed));
  }

  BridgeStatus stored() const {
    std::shared_lock lock(bridge_->status_mutex);
    return bridge_->status;
  }

  // This hub is the assigned one and its LAN listener listens on `port`.
  void listen_as_assigned_hub(std::uint16_t port) {
    assign(std::string(test::kThisHub), 2);
    LanHandles handles;
    handles.listen_state = std::make_shared<LanListenStateLock>(LanListening{at("0.0.0.0", port)});
    lan_ = std::make_shared<const LanHandles>(std::move(handles));
  }
};

TEST(BridgeCandidate, OnlyPrivateRangeIpv4WithAPortPasses) {
  const std::pair<std::string_view, bool> cases[] = {
      {"172.15.0.9", false},      {"172.16.0.9", true},  {"172.31.255.254", true}, {"172.32.0.9", false},
      {"192.169.0.9", false},     {"192.168.0.1", true}, {"100.64.0.1", false},    {"10.255.0.1", true},
      {"8.8.8.8", false},         {"127.0.0.1", false},  {"::1", false},           {"fe80::1", false},
      {"::ffff:10.0.0.1", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(bridge_candidate_allowed(at(address, 43211), false), allowed) << address;
  }
  EXPECT_FALSE(bridge_candidate_allowed(at("10.0.0.1", 0), false));
  EXPECT_TRUE(bridge_candidate_allowed(at("127.0.0.5", 43211), true));
  EXPECT_FALSE(bridge_candidate_allowed(at("::1", 43211), true));
}

TEST_F(BridgeSearchTest, AProbeRefusesARuledOutAddressBeforeAnyContact) {
  make_bridge();
  dns_sd_->set_allow_loopback_candidates(false);
  for (const auto& candidate : {at("172.32.0.9", 43211), at("100.64.0.1", 43211), at("::1", 43211),
                                at("10.0.0.1", 0), at("127.0.0.1", 43211)}) {
    auto probed = probe(candidate);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), "CANDIDATE_ADDR_REJECTED") << candidate;
  }
}

TEST_F(BridgeSearchTest, AProbeJudgesTheHealthReply) {
  make_bridge({.probe_timeout = 1500ms});
  auto hub = fake_hub("127.0.0.2");
  const auto addr = at("127.0.0.2", hub->port());
  struct Case {
    std::string label;
    FakeHttpReply reply;
    std::string want;  // "" passes
  };
  std::string capitals(test::kOtherHub);
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"ok", {.body = test::health_body(test::kOtherHub)}, ""},
      {"no hub id", {.body = R"({"ok":true})"}, ""},
      {"hub id in capitals", {.body = test::health_body(capitals)}, ""},
      {"hub id not a text", {.body = R"({"ok":true,"hubId":7})"}, ""},
      {"another hub", {.body = test::health_body(test::kThisHub)}, "TLS_PROBE_HUB_ID_MISMATCH"},
      {"503", {.status = 503, .body = R"({"ok":true})"}, "TLS_PROBE_HTTP_503"},
      {"301", {.status = 301, .headers = {{"location", "https://elsewhere/"}}}, "TLS_PROBE_HTTP_301"},
      {"html", {.body = "<html>ok</html>"}, "TLS_PROBE_INVALID_JSON"},
      {"ok as a text", {.body = R"({"ok":"true"})"}, "TLS_PROBE_NOT_OK"},
      {"not an object", {.body = "[true]"}, "TLS_PROBE_NOT_OK"},
      {"silent", {.body = "{}", .head_delay = 5s}, "TLS_PROBE_TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hub->set_reply("/lan/v1/health", c.reply);
    auto probed = probe(addr);
    EXPECT_EQ(probed ? std::string() : probed.error(), c.want);
  }
  const auto requests = hub->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/lan/v1/health");
  EXPECT_EQ(requests[0].server_name, cert::lan_hostname(test::kOtherHub));
  EXPECT_EQ(requests[0].header("user-agent"), "RurizIziBridge/0.1.0");
  EXPECT_EQ(requests[0].header("origin"), std::nullopt);
}

TEST_F(BridgeSearchTest, AProbeFailsOnAnotherHubsCertificateAndOnABadTestRoot) {
  make_bridge();
  auto impostor = fake_hub("127.0.0.3", test::kOtherHub, test::kThisHub);
  auto probed = probe(at("127.0.0.3", impostor->port()));
  ASSERT_FALSE(probed);
  EXPECT_TRUE(probed.error().starts_with("TLS_PROBE_FAILED:")) << probed.error();
  EXPECT_TRUE(impostor->requests().empty());

  auto hub = fake_hub("127.0.0.2");
  make_bridge(
      {.test_root_ca_pem = std::string("-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n")});
  auto bad_root = probe(at("127.0.0.2", hub->port()));
  ASSERT_FALSE(bad_root);
  EXPECT_TRUE(bad_root.error().starts_with("BRIDGE_TEST_CA_INVALID:")) << bad_root.error();
  EXPECT_TRUE(hub->requests().empty());
}

TEST_F(BridgeSearchTest, TheProbesClientConnectsToThePinnedAddressAndHandsBackARedirect) {
  make_bridge();
  auto hub = fake_hub("127.0.0.4");
  hub->set_reply("/lan/v1/branch/live", {.status = 301, .headers = {{"location", "https://127.0.0.1/"}}});
  auto client = probe(at("127.0.0.4", hub->port()));
  ASSERT_TRUE(client) << client.error();
  // The host name resolves nowhere; only the pin reaches the hub.
  auto moved = rig_.run((*client)->send({.url = "https://" + cert::lan_hostname(test::kOtherHub) + ":" +
                                                std::to_string(hub->port()) + "/lan/v1/branch/live",
                                         .timeout = 5s}));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->status, 301u);
  EXPECT_EQ(hub->requests().size(), 2u);
}

TEST_F(BridgeSearchTest, LoopbackIsAllowedOnlyForThisHubsOwnListener) {
  dns_sd_->set_allow_loopback_candidates(false);
  auto own = fake_hub("127.0.0.1", test::kThisHub);
  listen_as_assigned_hub(own->port());
  make_bridge();
  EXPECT_TRUE(probe(at("127.0.0.1", own->port()), test::kThisHub));
  EXPECT_EQ(probe(at("127.0.0.1", static_cast<std::uint16_t>(own->port() + 1)), test::kThisHub).error(),
            "CANDIDATE_ADDR_REJECTED");
  EXPECT_EQ(probe(at("127.0.0.2", own->port()), test::kThisHub).error(), "CANDIDATE_ADDR_REJECTED");

  // The same PC when another hub is assigned.
  assign(std::string(test::kOtherHub), 3);
  EXPECT_EQ(probe(at("127.0.0.1", own->port()), test::kThisHub).error(), "CANDIDATE_ADDR_REJECTED");
}

TEST_F(BridgeSearchTest, OnTheAssignedHubItselfTheOwnListenerIsTheFirstCandidate) {
  dns_sd_->set_allow_loopback_candidates(false);
  auto own = fake_hub("127.0.0.1", test::kThisHub);
  listen_as_assigned_hub(own->port());
  make_bridge();
  auto found = rig_.run(
      refresh_bridge_endpoint(bridge_, std::string(test::kThisHub), key_for(test::kThisHub), std::nullopt));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->addr, at("127.0.0.1", own->port()));
  EXPECT_EQ(load_verified_hub_cache(*bridge_, key_for(test::kThisHub)), at("127.0.0.1", own->port()));
  EXPECT_EQ(stored().state, BridgeState::Verified);
}

TEST_F(BridgeSearchTest, TriesTheRememberedAddressBeforeBrowsingAndAdoptsTheFirstThatPasses) {
  make_bridge();
  auto remembered = fake_hub("127.0.0.2");
  remembered->set_reply("/lan/v1/health", {.status = 503});
  auto browsed = fake_hub("127.0.0.3");
  save_verified_hub_cache(*bridge_, key_for(test::kOtherHub), at("127.0.0.2", remembered->port()));
  announce(test::kOtherHub, "127.0.0.2", remembered->port(), "a.");
  announce(test::kOtherHub, "127.0.0.3", browsed->port(), "b.");

  auto found = search();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->addr, at("127.0.0.3", browsed->port()));
  EXPECT_EQ(found->host_name, cert::lan_hostname(test::kOtherHub));
  // The browsed copy of the remembered address is not probed twice.
  EXPECT_EQ(remembered->requests().size(), 1u);
  EXPECT_EQ(browsed->requests().size(), 1u);
  const auto status = stored();
  EXPECT_EQ(status.state, BridgeState::Verified);
  EXPECT_EQ(status.verified_addr, "127.0.0.3:" + std::to_string(browsed->port()));
  EXPECT_EQ(status.last_verified_at, "2026-06-09T10:13:20.000Z");
  EXPECT_EQ(status.last_browse_at, "2026-06-09T10:13:20.000Z");
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(load_verified_hub_cache(*bridge_, key_for(test::kOtherHub)), found->addr);

  // The next search reuses the endpoint without a probe.
  auto again = search();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->client, found->client);
  EXPECT_EQ(browsed->requests().size(), 1u);
}

TEST_F(BridgeSearchTest, AFailedAddressSkipsItsRememberedEntryButNotItsBrowsedInstance) {
  make_bridge();
  auto hub = fake_hub("127.0.0.2");
  const auto addr = at("127.0.0.2", hub->port());
  save_verified_hub_cache(*bridge_, key_for(test::kOtherHub), addr);
  bridge_->endpoint = VerifiedEndpoint{std::string(test::kOtherHub), "h", addr, nullptr};
  announce(test::kOtherHub, "127.0.0.2", hub->port());

  auto found = search(addr);
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->client, nullptr) << "the old endpoint was dropped";
  EXPECT_EQ(hub->requests().size(), 1u);
}

TEST_F(BridgeSearchTest, ASearchWithoutAHubEndsUnreachableAndBrowsesAtMostOncePerInterval) {
  make_bridge({.min_browse_interval = std::chrono::hours(1)});
  auto silent = fake_hub("127.0.0.2");
  silent->set_reply("/lan/v1/health", {.status = 502});
  announce(test::kOtherHub, "127.0.0.2", silent->port());

  auto first = search();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "TLS_PROBE_HTTP_502");
  EXPECT_EQ(stored().state, BridgeState::Unreachable);
  EXPECT_EQ(stored().last_error, "TLS_PROBE_HTTP_502");
  EXPECT_EQ(stored().last_browse_at, "2026-06-09T10:13:20.000Z");

  clock_->advance_ms(500);
  auto second = search();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "BRANCH_HUB_UNREACHABLE");
  EXPECT_EQ(dns_sd_->resolved_names().size(), 1u);
  EXPECT_EQ(stored().last_browse_at, "2026-06-09T10:13:20.000Z");
  EXPECT_EQ(silent->requests().size(), 1u);

  make_bridge();
  dns_sd_->set_browse_error("DNS_SD_BROWSE_FAILED:87");
  auto failed_browse = search();
  ASSERT_FALSE(failed_browse);
  EXPECT_EQ(failed_browse.error(), "DNS_SD_BROWSE_FAILED:87");
}

TEST_F(BridgeSearchTest, ConcurrentSearchesRunInTurnAndReuseTheFirstEndpoint) {
  make_bridge();
  auto hub = fake_hub("127.0.0.2");
  announce(test::kOtherHub, "127.0.0.2", hub->port());
  auto many = [&]() -> boost::asio::awaitable<std::vector<SearchResult>> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<runtime::TaskHandle<SearchResult>> tasks;
    for (int i = 0; i < 10; ++i) {
      tasks.push_back(
          runtime::spawn_task(executor, refresh_bridge_endpoint(bridge_, std::string(test::kOtherHub),
                                                                key_for(test::kOtherHub), std::nullopt)));
    }
    std::vector<SearchResult> results;
    for (auto& task : tasks) {
      auto joined = co_await task.join();
      results.push_back(joined ? std::move(*joined) : std::unexpected(std::string("join")));
    }
    co_return results;
  };
  const auto results = rig_.run(many());
  ASSERT_EQ(results.size(), 10u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->client, results[0]->client);
  }
  EXPECT_EQ(hub->requests().size(), 1u);
  EXPECT_EQ(dns_sd_->resolved_names().size(), 1u);
}

}  // namespace
}  // namespace hub_core::lan
