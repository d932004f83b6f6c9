/*
 * Tests the LAN layer's smaller pieces: the default configuration and the live-store settings
 * taken from it, the listen-state lock with the text and detail each state reports, the router
 * state that make_lan_state builds, and the choice of IPv4 addresses to advertise from a list of
 * adapters. Each test builds its inputs in memory, and only the state test starts a blocking pool,
 * of one thread.
 */
#include "hub-core/lan/server/lan_state.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/dnssd/eligible_ipv4.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/testing/fake_adapters.hpp"

namespace hub_core::lan {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;
using std::chrono::seconds;

TEST(LanConfig, Defaults) {
  const LanConfig config = default_lan_config();
  EXPECT_EQ(config.relay_backoff,
            (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(8), seconds(15),
                                                    seconds(30), seconds(60)}));
  EXPECT_EQ(config.relay_interval, seconds(5));
  EXPECT_EQ(config.relay_device_limit, 10u);
  EXPECT_EQ(config.relay_action_limit, 50u);
  EXPECT_EQ(config.cert_worker.renew_window, cert::default_cert_worker_config().renew_window);
  EXPECT_EQ(config.cert_worker.poll_backoff, cert::default_cert_worker_config().poll_backoff);
  EXPECT_FALSE(config.cert_path);
  EXPECT_FALSE(config.key_path);
  EXPECT_EQ(config.bind_retry_initial, seconds(2));
  EXPECT_EQ(config.bind_retry_max, seconds(30));
  EXPECT_EQ(net::endpoint_text(config.listen_addr), "0.0.0.0:43211");
  ASSERT_TRUE(config.clock);
  // In larger units, retention 86,400,000 ms is one day, fresh 60,000 ms is one minute and skew
  // 300,000 ms is five minutes.
  EXPECT_EQ(config.live_retention_ms, 86'400'000);
  EXPECT_EQ(config.live_fresh_ms, 60'000);
  EXPECT_EQ(config.live_skew_ms, 300'000);
  EXPECT_FALSE(config.dns_sd);
  EXPECT_TRUE(config.require_branch_assignment);
  EXPECT_TRUE(config.advertise);
  EXPECT_FALSE(config.advertise_ipv4);
}

TEST(LanConfig, LiveAgesKeepTheirOrder) {
  LanConfig config = default_lan_config();
  // The three values differ, so swapping any two fields in live_store_settings would break the
  // expectations below.
  config.live_retention_ms = 1;
  config.live_fresh_ms = 2;
  config.live_skew_ms = 3;
  const auto settings = live_store_settings(config);
  EXPECT_EQ(settings.window_ms, 1);
  EXPECT_EQ(settings.fresh_ms, 2);
  EXPECT_EQ(settings.skew_ms, 3);
}

TEST(LanListenState, TextsDetailsAndReplacement) {
  struct Case {
    LanListenState state;
    std::string_view text;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {LanListening{{make_address("0.0.0.0"), 43211}}, "listening", std::nullopt},
      {LanNotAssigned{}, "not_assigned", std::nullopt},
      {LanNoCertificate{}, "no_certificate", std::nullopt},
      {LanCertificateInvalid{"HUB_CERT_EXPIRED"}, "certificate_invalid", "HUB_CERT_EXPIRED"},
      {LanBindFailed{"Address already in use"}, "bind_failed", "Address already in use"},
      {LanJournalUnavailable{"ACTION_JOURNAL_IO: denied"}, "journal_unavailable",
       "ACTION_JOURNAL_IO: denied"},
  };
  // One lock serves every case, so each set_lan_status must replace whatever the previous case
  // left. Only the three states built with a text report a detail; the rest give nullopt.
  LanListenStateLock lock(LanNotAssigned{});
  for (const auto& c : cases) {
    set_lan_status(lock, c.state);
    const auto got = lan_listen_status(lock);
    EXPECT_EQ(got, c.state);
    EXPECT_EQ(lan_status_text(got), c.text);
    EXPECT_EQ(lan_status_detail(got), c.detail);
  }
}

TEST(LanState, MakeGivesTheStatusHandlesTheStores) {
  runtime::BlockingPool pool(1);
  auto live = std::shared_ptr<LiveStore>();
  LanHandles status;
  status.listen_state = std::make_shared<LanListenStateLock>(LanNoCertificate{});
  // Only the listen-state lock, the pool and the last count are given; the journal, the live store
  // and the other handles are null. The status must keep the given lock and point at the same
  // journal and live store as the state, null ones here, and a body-parse gate is still created.
  const auto state = make_lan_state(nullptr, live, nullptr, status, nullptr, nullptr, pool, 3);
  EXPECT_EQ(state.pool, &pool);
  ASSERT_TRUE(state.body_parses);
  EXPECT_EQ(state.status.listen_state, status.listen_state);
  EXPECT_EQ(state.status.journal, state.journal);
  EXPECT_EQ(state.status.live_store, state.live_store);
}

TEST(EligibleLanIpv4s, PrivateAddressesOfUsableAdaptersOnce) {
  using testing::adapter;
  auto eth = adapter("eth0", {{"192.168.1.20", 24}, {"169.254.3.4", 16}});
  auto edges = adapter("eth1", {{"172.15.0.1", 16},
                                {"172.16.0.1", 16},
                                {"172.31.255.254", 16},
                                {"172.32.0.1", 16},
                                {"10.0.0.9", 8},
                                {"100.64.0.1", 10},
                                {"8.8.8.8", 8},
                                {"127.0.0.1", 8}});
  // down, loop, by_name and by_system hold only private addresses, so each is dropped for the
  // adapter itself. by_name keeps the default flags that let eth0 through, so its name alone rules
  // it out.
  auto down = adapter("eth2", {{"10.1.0.1", 16}});
  down.is_up = false;
  auto loop = adapter("lo", {{"10.2.0.1", 16}});
  loop.is_loopback_or_tunnel = true;
  auto by_name = adapter("VirtualBox Host-Only Network", {{"10.3.0.1", 16}});
  auto by_system = adapter("br0", {{"10.4.0.1", 16}});
  by_system.is_virtual_device = true;
  auto twice = adapter("eth3", {{"192.168.1.20", 24}, {"10.0.0.9", 8}, {"10.5.0.1", 16}});

  const auto got = eligible_lan_ipv4s({eth, edges, down, loop, by_name, by_system, twice});
  // The expected order follows the adapters, then the addresses within each adapter.
  const std::vector<InterfaceAddress> want = {
      {eth.if_index, make_address_v4("192.168.1.20")},     {edges.if_index, make_address_v4("172.16.0.1")},
      {edges.if_index, make_address_v4("172.31.255.254")}, {edges.if_index, make_address_v4("10.0.0.9")},
      {twice.if_index, make_address_v4("10.5.0.1")},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(eligible_lan_ipv4s({}).empty());
}

}  // namespace
}  // namespace hub_core::lan
