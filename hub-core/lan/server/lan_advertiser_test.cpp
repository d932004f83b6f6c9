#include "hub-core/lan/server/lan_advertiser.hpp"

#include <gtest/gtest.h>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;
using hub_core::testing::adapter;
using hub_core::testing::FakeAdapterSource;
using platform::DnsSdInterface;

class LanAdvertiserTest : public ::testing::Test {
 protected:
  LanAdvertiserTest() {
    paired_->set_credential(hub_core::testing::paired_credential());
    advertiser_.cloud = paired_;
    advertiser_.dns_sd = dns_;
    advertiser_.status = status_;
    use_adapters({adapter("eth0", {{"192.168.1.20", 24}}), adapter("eth1", {{"10.0.0.5", 8}})});
  }

  // Each name gets its own credential file under the temp dir, sharing one seal key; a link never
  // given a credential stands for an unpaired hub.
  std::shared_ptr<cloud::CloudLink> link(const char* name) {
    auto made = cloud::new_cloud_link(
        "http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                  dir_.path() / name / "credential.bin",
                                  std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    // Throws because a member initialiser cannot use a gtest assertion.
    if (!made) throw std::runtime_error("cloud link");
    return *made;
  }
  // Keeps a copy so tests can read indexes and addresses after the fake owns the vector.
  void use_adapters(std::vector<platform::NetworkAdapter> adapters) {
    adapters_ = adapters;
    advertiser_.adapters = std::make_shared<FakeAdapterSource>(std::move(adapters));
  }
  void refresh(std::uint16_t port = kLanPort) {
    rig_.run(refresh_lan_advertising(advertiser_, port, rig_.pool()));
  }
  void withdraw(std::optional<std::string> error = std::nullopt) {
    rig_.run(withdraw_lan_advertising(advertiser_, std::move(error), rig_.pool()));
  }
  model::AdvertisingStatus status() const { return status_->snapshot(); }
  std::vector<DnsSdInterface> interfaces_of(std::size_t a, std::size_t b) const {
    return {{adapters_[a].if_index, adapters_[a].ipv4_addresses[0].address},
            {adapters_[b].if_index, adapters_[b].ipv4_addresses[0].address}};
  }

  hub_core::testing::TempDir dir_;
  hub_core::testing::AsyncRig rig_{1, 2};
  // Declared after dir_, so the temp dir exists when link() runs.
  std::shared_ptr<cloud::CloudLink> paired_ = link("paired");
  std::shared_ptr<hub_core::testing::FakeDnsSd> dns_ = std::make_shared<hub_core::testing::FakeDnsSd>();
  std::shared_ptr<AdvertisingStatus> status_ = std::make_shared<AdvertisingStatus>();
  std::vector<platform::NetworkAdapter> adapters_;
  LanAdvertiser advertiser_;
};

TEST_F(LanAdvertiserTest, ShouldServeOnlyTheAssignedHubWhileTheAssignmentIsRequired) {
  const auto assign = [&](std::optional<std::string> hub, std::int64_t revision) {
    // Each call raises the revision. The test expects "HUB-1" to match the credential's "hub-1".
    paired_->apply_assignment({"branch-1", std::move(hub), std::nullopt, revision});
  };
  advertiser_.cloud = link("unpaired");
  EXPECT_FALSE(should_serve_lan(advertiser_));
  advertiser_.require_branch_assignment = false;
  EXPECT_TRUE(should_serve_lan(advertiser_));

  advertiser_.require_branch_assignment = true;
  advertiser_.cloud = paired_;
  EXPECT_FALSE(should_serve_lan(advertiser_));  // no assignment yet
  assign("HUB-1", 1);
  EXPECT_TRUE(should_serve_lan(advertiser_));
  assign("hub-2", 2);
  EXPECT_FALSE(should_serve_lan(advertiser_));
  assign(std::nullopt, 3);
  EXPECT_FALSE(should_serve_lan(advertiser_));
  advertiser_.require_branch_assignment = false;
  EXPECT_TRUE(should_serve_lan(advertiser_));
}

TEST_F(LanAdvertiserTest, AnnouncesEveryEligibleAddressAndListsThemAll) {
  use_adapters({adapter("eth0", {{"192.168.1.20", 24}, {"8.8.8.8", 24}}), adapter("lo", {{"127.0.0.1", 8}}),
                adapter("eth1", {{"10.0.0.5", 8}})});
  refresh();
  ASSERT_EQ(dns_->advertised().size(), 1u);
  EXPECT_EQ(dns_->advertised()[0],
            (platform::AdvertiseRequest{"hub-1",
                                        {{adapters_[0].if_index, make_address_v4("192.168.1.20")},
                                         {adapters_[2].if_index, make_address_v4("10.0.0.5")}},
                                        kLanPort}));
  EXPECT_EQ(status(), (model::AdvertisingStatus{true, "192.168.1.20, 10.0.0.5", kLanPort, std::nullopt}));
  EXPECT_EQ(dns_->live_count(), 1u);
  EXPECT_EQ(advertiser_.current_addresses,
            (std::vector<address_v4>{make_address_v4("192.168.1.20"), make_address_v4("10.0.0.5")}));
}

TEST_F(LanAdvertiserTest, TheConfiguredAddressIsAnnouncedOnEveryInterfaceWhateverTheAdapters) {
  use_adapters({});
  // With no adapters, only the configured address can make this refresh announce.
  advertiser_.advertise_ipv4 = make_address_v4("192.168.7.7");
  refresh(50000);
  ASSERT_EQ(dns_->advertised().size(), 1u);
  EXPECT_EQ(dns_->advertised()[0].interfaces,
            (std::vector<DnsSdInterface>{{0, make_address_v4("192.168.7.7")}}));
  EXPECT_EQ(status(), (model::AdvertisingStatus{true, "192.168.7.7", 50000, std::nullopt}));
}

TEST_F(LanAdvertiserTest, WithTheSwitchOffNothingIsTouched) {
  advertiser_.advertise = false;
  // This earlier error must survive a refresh with the switch off.
  set_withdrawn(*status_, "EARLIER");
  refresh();
  EXPECT_TRUE(dns_->advertised().empty());
  EXPECT_EQ(status(), (model::AdvertisingStatus{false, std::nullopt, std::nullopt, "EARLIER"}));
}

TEST_F(LanAdvertiserTest, AnUnpairedHubWithdrawsWithoutError) {
  refresh();
  ASSERT_EQ(dns_->live_count(), 1u);
  advertiser_.cloud = link("unpaired");
  refresh();
  EXPECT_EQ(dns_->live_count(), 0u);
  EXPECT_EQ(dns_->withdrawn().size(), 1u);
  // The default status: not advertising, no error.
  EXPECT_EQ(status(), model::AdvertisingStatus{});
  EXPECT_FALSE(advertiser_.current_addresses);
  EXPECT_FALSE(advertiser_.handle);
}

TEST_F(LanAdvertiserTest, NoEligibleAddressWithdrawsWithItsError) {
  refresh();
  use_adapters({adapter("lo", {{"127.0.0.1", 8}}), adapter("wan", {{"203.0.113.9", 24}})});
  refresh();
  EXPECT_EQ(dns_->advertised().size(), 1u);
  EXPECT_EQ(dns_->live_count(), 0u);
  EXPECT_EQ(status(), (model::AdvertisingStatus{false, std::nullopt, std::nullopt, "NO_ELIGIBLE_IPV4"}));
}

TEST_F(LanAdvertiserTest, ReannouncesOnlyForOtherAddressesOrOrderOrPort) {
  refresh();
  refresh();  // the common supervision check
  paired_->set_credential({"hub-9", "token-9", "biz-1", "branch-1", "Other", "2026-01-02T03:04:05Z"});
  // A new hub id on the same addresses and port does not re-announce.
  refresh();  // a new hub id alone
  EXPECT_EQ(dns_->advertised().size(), 1u);

  const auto first_order = adapters_;
  // Swapping the adapters changes only the order, which is enough to re-announce, now under
  // "hub-9".
  use_adapters({first_order[1], first_order[0]});
  refresh();
  ASSERT_EQ(dns_->advertised().size(), 2u);
  EXPECT_EQ(dns_->advertised()[1].interfaces, interfaces_of(0, 1));
  EXPECT_EQ(dns_->advertised()[1].hub_id, "hub-9");

  refresh(kLanPort + 1);
  ASSERT_EQ(dns_->advertised().size(), 3u);
  EXPECT_EQ(dns_->advertised()[2].port, kLanPort + 1);
  // Each replacement withdrew the old announcement first.
  EXPECT_EQ(dns_->withdrawn(),
            (std::vector<platform::AdvertiseRequest>{dns_->advertised()[0], dns_->advertised()[1]}));
  EXPECT_EQ(dns_->live_count(), 1u);
  EXPECT_EQ(status(), (model::AdvertisingStatus{true, "10.0.0.5, 192.168.1.20", kLanPort + 1, std::nullopt}));
}

TEST_F(LanAdvertiserTest, ARefusedAnnouncementIsLoggedShownAndTriedAgain) {
  refresh();
  dns_->set_advertise_error("DNS_SD_REGISTER_STATUS:5");
  logging::LogCapture capture;
  // The port change forces a new attempt; the old announcement is withdrawn before the refusal, so
  // none is live.
  refresh(kLanPort + 1);
  const auto warned = capture.find("hub_core::lan::server", "DNS-SD advertisement failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logging::Level::Warn);
  EXPECT_EQ(warned[0].field_value("err"), "DNS_SD_REGISTER_STATUS:5");
  EXPECT_EQ(status(),
            (model::AdvertisingStatus{false, std::nullopt, std::nullopt, "DNS_SD_REGISTER_STATUS:5"}));
  EXPECT_EQ(dns_->live_count(), 0u);
  EXPECT_FALSE(advertiser_.current_addresses);

  dns_->set_advertise_error("");
  refresh(kLanPort + 1);
  // Three requests: the first, the refused one (which the fake also records) and this retry.
  EXPECT_EQ(dns_->advertised().size(), 3u);
  EXPECT_TRUE(status().advertising);
}

TEST_F(LanAdvertiserTest, WithdrawEndsTheAnnouncementAndRecordsTheReason) {
  refresh();
  withdraw();
  EXPECT_EQ(dns_->live_count(), 0u);
  EXPECT_EQ(status(), model::AdvertisingStatus{});
  // Nothing is live, so the fake records no second withdrawal.
  withdraw("CERT_GONE");  // nothing live: only the status changes
  EXPECT_EQ(dns_->withdrawn().size(), 1u);
  EXPECT_EQ(status(), (model::AdvertisingStatus{false, std::nullopt, std::nullopt, "CERT_GONE"}));
}

TEST_F(LanAdvertiserTest, MadeFromTheConfiguration) {
  LanConfig config = default_lan_config();
  config.dns_sd = dns_;
  config.require_branch_assignment = false;
  config.advertise = false;
  config.advertise_ipv4 = make_address_v4("10.1.2.3");
  const auto made = make_lan_advertiser(config, paired_, status_, advertiser_.adapters);
  EXPECT_EQ(made.dns_sd, dns_);
  EXPECT_FALSE(made.require_branch_assignment);
  EXPECT_FALSE(made.advertise);
  EXPECT_EQ(made.advertise_ipv4, config.advertise_ipv4);
  // Made with nothing announced.
  EXPECT_FALSE(made.current_addresses);
}

}  // namespace
}  // namespace hub_core::lan
