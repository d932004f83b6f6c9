#include "hub-core/lan/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/writer.hpp"
#include "hub-core/lan/bridge/bridge_search.hpp"
#include "hub-core/lan/testing/bridge_test_support.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/runtime/task.hpp"

namespace hub_core::lan {
namespace {

using namespace std::chrono_literals;

class BridgeStateTest : public test::BridgeFixture {
 protected:
  // Makes the bridge's stored status "verified" at an address, as a probe would.
  void verify_at(const std::string& addr) {
    std::unique_lock lock(bridge_->status_mutex);
    bridge_->status.state = BridgeState::Verified;
    bridge_->status.verified_addr = addr;
    bridge_->status.last_verified_at = "2026-06-09T10:00:00.000Z";
    bridge_->status.last_error = "TLS_PROBE_TIMEOUT";
  }
  BridgeStatus stored() const {
    std::shared_lock lock(bridge_->status_mutex);
    return bridge_->status;
  }
};

TEST_F(BridgeStateTest, StartsDisabledUnassignedOrSearching) {
  EXPECT_EQ(make_bridge({.enabled = false})->status.state, BridgeState::Disabled);
  EXPECT_FALSE(bridge_status_snapshot(*bridge_).enabled);
  EXPECT_EQ(bridge_status_snapshot(*bridge_).state, BridgeState::Disabled);

  EXPECT_EQ(make_bridge()->status.state, BridgeState::Unassigned);
  EXPECT_TRUE(bridge_->status.enabled);
  pair();
  assign(std::nullopt);
  EXPECT_EQ(make_bridge()->status.state, BridgeState::Unassigned);
  assign(std::string(test::kOtherHub), 2);
  EXPECT_EQ(make_bridge()->status.state, BridgeState::Searching);
  EXPECT_EQ(bridge_->cache_path, dir_.path() / "verified-hub-cache.json");
  EXPECT_EQ(bridge_->dns_sd, dns_sd_);
}

TEST_F(BridgeStateTest, TheSnapshotShowsUnassignedWhileNoHubIsAssignedAndKeepsTheStore) {
  pair();
  assign(std::string(test::kOtherHub));
  make_bridge();
  verify_at("192.168.1.20:43211");
  EXPECT_EQ(bridge_status_snapshot(*bridge_).state, BridgeState::Verified);
  EXPECT_EQ(bridge_status_snapshot(*bridge_).verified_addr, "192.168.1.20:43211");

  assign(std::nullopt, 2);
  const auto shown = bridge_status_snapshot(*bridge_);
  EXPECT_EQ(shown.state, BridgeState::Unassigned);
  EXPECT_EQ(shown.verified_addr, std::nullopt);
  EXPECT_EQ(shown.last_verified_at, "2026-06-09T10:00:00.000Z");
  EXPECT_EQ(stored().state, BridgeState::Verified);
  EXPECT_EQ(stored().verified_addr, "192.168.1.20:43211");
}

TEST_F(BridgeStateTest, AnAssignmentChangeForgetsTheVerifiedHubButKeepsItsHistory) {
  pair();
  assign(std::string(test::kOtherHub));
  make_bridge();
  bridge_->endpoint = VerifiedEndpoint{std::string(test::kOtherHub), "h", {}, nullptr};
  verify_at("192.168.1.20:43211");

  runtime::ShutdownSender shutdown(false);
  auto watcher = [&]() -> boost::asio::awaitable<void> {
    auto task = runtime::spawn_task(
        co_await boost::asio::this_coro::executor,
        watch_bridge_assignment(bridge_, cloud_->watch_assignment(), shutdown.subscribe()));
    assign(std::string(test::kThisHub), 2);
    for (int i = 0; i < 500 && stored().verified_addr; ++i) co_await hub_core::testing::sleep_for(10ms);
    shutdown.send(true);
    auto ended = co_await task.join();
    EXPECT_TRUE(ended.has_value());
  };
  rig_.run(watcher());

  const auto after = stored();
  EXPECT_EQ(after.state, BridgeState::Searching);
  EXPECT_EQ(after.verified_addr, std::nullopt);
  EXPECT_EQ(after.last_verified_at, "2026-06-09T10:00:00.000Z");
  EXPECT_EQ(after.last_error, "TLS_PROBE_TIMEOUT");
  EXPECT_FALSE(bridge_->endpoint.has_value());

  // With no hub named any more, a reset leaves the bridge unassigned.
  assign(std::nullopt, 3);
  verify_at("192.168.1.20:43211");
  rig_.run(reset_bridge_endpoint(*bridge_));
  EXPECT_EQ(stored().state, BridgeState::Unassigned);
  EXPECT_EQ(stored().verified_addr, std::nullopt);
}

TEST_F(BridgeStateTest, TheWatcherEndsWhenTheAssignmentWatchCloses) {
  make_bridge();
  runtime::WatchSender<std::optional<cloud::BranchHubAssignment>> sender(std::nullopt);
  auto receiver = sender.subscribe();
  runtime::ShutdownSender shutdown(false);
  auto closing = [&]() -> boost::asio::awaitable<void> {
    auto task = runtime::spawn_task(co_await boost::asio::this_coro::executor,
                                    watch_bridge_assignment(bridge_, receiver, shutdown.subscribe()));
    { auto gone = std::move(sender); }
    auto ended = co_await task.join();
    EXPECT_TRUE(ended.has_value());
  };
  rig_.run(closing());
}

TEST_F(BridgeStateTest, StatusIsWrittenWithSortedKeysAndNulls) {
  const auto text = [](const BridgeStatus& s) { return json::json_value_to_text(bridge_status_to_value(s)); };
  EXPECT_EQ(text(bridge_absent_status()),
            R"({"enabled":false,"lastBrowseAt":null,"lastError":null,"lastVerifiedAt":null,)"
            R"("state":"unassigned","verifiedAddr":null})");
  EXPECT_EQ(text({BridgeState::Unreachable, "10.0.0.2:43211", "a", "b", "TLS_PROBE_TIMEOUT", true}),
            R"({"enabled":true,"lastBrowseAt":"b","lastError":"TLS_PROBE_TIMEOUT","lastVerifiedAt":"a",)"
            R"("state":"unreachable","verifiedAddr":"10.0.0.2:43211"})");
  EXPECT_EQ(bridge_state_text(BridgeState::Disabled), "disabled");
  EXPECT_EQ(bridge_state_text(BridgeState::Searching), "searching");
  EXPECT_EQ(bridge_state_text(BridgeState::Verified), "verified");
}

TEST_F(BridgeStateTest, TheBridgeClientCarriesItsSettingsAndRefusesARootThatIsNotPem) {
  make_bridge({.probe_timeout = 1500ms, .request_timeout = 7s});
  const boost::asio::ip::tcp::endpoint addr(boost::asio::ip::make_address("192.168.1.20"), 43211);
  auto client = build_bridge_client(*bridge_, "hub.hubs.tavro.cloud", addr);
  ASSERT_TRUE(client) << client.error();
  const auto& config = (*client)->config();
  EXPECT_EQ(config.user_agent, "RurizIziBridge/0.1.0");
  EXPECT_EQ(config.connect_timeout, 1500ms);
  EXPECT_EQ(config.request_timeout, 7s);
  ASSERT_TRUE(config.pinned);
  EXPECT_EQ(config.pinned->host, "hub.hubs.tavro.cloud");
  EXPECT_EQ(config.pinned->address, addr.address());
  EXPECT_EQ(config.body_limit, 2'097'152u);
  EXPECT_TRUE(config.system_roots);

  make_bridge({.test_root_ca_pem = std::string("not a certificate")});
  auto refused = build_bridge_client(*bridge_, "hub.hubs.tavro.cloud", addr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("BRIDGE_TEST_CA_INVALID:")) << refused.error();
}

}  // namespace
}  // namespace hub_core::lan
