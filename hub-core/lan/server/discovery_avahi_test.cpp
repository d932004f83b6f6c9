// The browse and the announcement through a real Avahi daemon that only a network namespace of the test's
// own can hear.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/dnssd/discovery.hpp"
#include "hub-core/lan/server/lan_advertiser.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/avahi_namespace.hpp"

namespace hub_core::lan {
namespace {

using hub_core::testing::AvahiNamespace;

// kId is announced by the tests themselves; kOtherId is published only by the daemon's own service
// file.
constexpr const char* kId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kOtherId = "9b2e1c44-0a1d-4e5f-8c3b-7d6e5f4a3b21";
// The same value as kLanPort, and used by both services, so endpoint comparisons differ only by
// address.
constexpr std::uint16_t kPort = 43211;
// Generous: the daemon probes for its names before it answers, and the machine may be busy.
constexpr std::chrono::seconds kWindow{10};
// Twice kWindow, so a polling loop has room for more than one full browse.
constexpr std::chrono::seconds kPatience{20};

// A service the daemon publishes from its own file: the hub `id` under TXT version `v`.
std::pair<std::string, std::string> static_service(const char* id, const char* v) {
  // The file is named after the id. In the XML, {0} is the id (the instance name and the "hub"
  // TXT), {1} kPort and {2} the version, so (kOtherId, "2") publishes "rurizizi-<kOtherId>" with
  // v=2.
  return {fmt::format("{}.service", id), fmt::format(R"(<?xml version="1.0" standalone="no"?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>rurizizi-{0}</name>
  <service protocol="ipv4">
    <type>_rurizizi._tcp</type>
    <port>{1}</port>
    <txt-record>v={2}</txt-record>
    <txt-record>hub={0}</txt-record>
  </service>
</service-group>
)",
                                                     id, kPort, v)};
}

// Asks again until `done` holds or the patience is spent; the daemon's state settles on its own time.
template <typename F>
bool eventually(F done) {
  // A steady-clock deadline, so wall-clock jumps cannot shorten or stretch the wait.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // One last try after the deadline, so a state reached during the final sleep still counts.
  return done();
}

// One bus and daemon for the whole suite: the D-Bus library reads the system bus address only once per
// process.
class DiscoveryAvahi : public ::testing::Test {
 protected:
  // A missing namespace records its reason and leaves avahi_ null; SetUp turns that into a skip
  // before avahi_ is touched.
  static void SetUpTestSuite() {
    skipped_ = hub_core::testing::network_namespace_unavailable();
    if (skipped_) return;
    avahi_ = std::make_unique<AvahiNamespace>();
    // On a failed start the bus address is never set, and SetUp's failure() check stops each test.
    if (!avahi_->start({static_service(kOtherId, "2")})) return;
    // Must precede any D-Bus use in the process; the final 1 overwrites any inherited address.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi_->bus_address().c_str(), 1);
  }
  static void TearDownTestSuite() { avahi_.reset(); }

  void SetUp() override {
    if (skipped_) GTEST_SKIP() << "no Avahi in a network namespace: " << *skipped_;
    ASSERT_TRUE(avahi_->failure().empty()) << avahi_->failure();
    // A fresh client per test, made only after the bus address is in place.
    dns_ = platform::make_avahi_dns_sd();
  }

  std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> advertise() {
    return dns_->advertise({kId, {{avahi_->if_index(), AvahiNamespace::address()}}, kPort});
  }
  BrowseResult browse(const char* id) {
    // The tests show an error while the daemon is down and a successful empty list when no hub of
    // this version matches the id.
    return browse_and_resolve(*dns_, id, kWindow, *system_steady_clock());
  }

  static inline std::optional<std::string> skipped_;
  static inline std::unique_ptr<AvahiNamespace> avahi_;
  std::shared_ptr<platform::DnsSd> dns_;
};

TEST_F(DiscoveryAvahi, TheAnnouncedHubIsFoundUntilItIsWithdrawn) {
  auto advertisement = advertise();
  ASSERT_TRUE(advertisement.has_value()) << advertisement.error();

  const auto found = browse(kId);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), (BrowsedHub{kId, fmt::format("rurizizi-{}", kId),
                                        boost::asio::ip::tcp::endpoint(AvahiNamespace::address(), kPort)}));
  // Resolving the instance directly exposes the raw TXT, in published order, which the browse
  // result does not carry.
  const auto raw = dns_->resolve(platform::dns_sd_instance_name(kId), kWindow);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->txt, (std::vector<std::pair<std::string, std::string>>{{"v", "1"}, {"hub", kId}}));

  (*advertisement)->withdraw();
  // The daemon drops the service on its own time; only a successful empty browse counts, not an
  // error.
  EXPECT_TRUE(eventually([&] {
    const auto after = browse(kId);
    return after.has_value() && after->empty();
  }));
}

// The configured address is not the host's own: the announcement carries it, and only it, and the
// health reports the address a device finds.
TEST_F(DiscoveryAvahi, AConfiguredAddressIsTheOneAnnounced) {
  // Not the namespace's address, so finding it proves the configured address, not an adapter's,
  // was announced.
  const auto configured = boost::asio::ip::make_address_v4("10.77.0.9");
  hub_core::testing::TempDir dir;
  auto link = cloud::new_cloud_link(
      "http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                dir.path() / "credential.bin",
                                std::make_shared<platform::KeyFileSecretSealer>(dir.path() / "seal.key")));
  ASSERT_TRUE(link);
  (*link)->set_credential({kId, "token-1", "biz-1", "branch-1", "Counter hub", "2026-01-02T03:04:05Z"});
  LanAdvertiser advertiser;
  advertiser.cloud = *link;
  advertiser.dns_sd = dns_;
  advertiser.status = std::make_shared<AdvertisingStatus>();
  // With this set, refresh lists no adapters (none are given here) and announces on interface
  // index 0.
  advertiser.advertise_ipv4 = configured;
  hub_core::testing::AsyncRig rig{1, 2};
  rig.run(refresh_lan_advertising(advertiser, kPort, rig.pool()));
  const auto status = advertiser.status->snapshot();
  ASSERT_TRUE(status.advertising) << status.last_error.value_or("");
  EXPECT_EQ(status.advertised_ipv4, "10.77.0.9");

  const auto found = browse(kId);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().addr, boost::asio::ip::tcp::endpoint(configured, kPort));
  const auto raw = dns_->resolve(platform::dns_sd_instance_name(kId), kWindow);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->ipv4, configured);
  // Withdrawn so the shared daemon does not carry this announcement into later tests.
  rig.run(withdraw_lan_advertising(advertiser, std::nullopt, rig.pool()));
}

TEST_F(DiscoveryAvahi, AnotherVersionIsSeenButNotReturned) {
  std::optional<platform::DnsSdResolved> raw;
  // Polled because the daemon announces its file's service only once its names are settled.
  ASSERT_TRUE(eventually([&] {
    raw = dns_->resolve(fmt::format("rurizizi-{}", kOtherId), kWindow);
    return raw.has_value();
  }));
  EXPECT_EQ(raw->ipv4, AvahiNamespace::address());
  EXPECT_EQ(raw->txt.front(), (std::pair<std::string, std::string>{"v", "2"}));

  const auto found = browse(kOtherId);
  ASSERT_TRUE(found.has_value()) << found.error();
  // The browse succeeds yet returns nothing: a hub under TXT version "2" is left out.
  EXPECT_TRUE(found->empty());
}

TEST_F(DiscoveryAvahi, AStoppedDaemonFailsBothWaysAndARestartedOneServesAgain) {
  {
    // The advertisement lives only inside this block, so it is gone before the daemon stops.
    auto advertisement = advertise();
    ASSERT_TRUE(advertisement.has_value()) << advertisement.error();
  }
  avahi_->stop_daemon();
  EXPECT_TRUE(eventually([&] {
    const auto refused = advertise();
    // Polled because the stop takes effect on its own time.
    return !refused.has_value() && refused.error() == "DNS_SD_NO_HOST_NAME";
  }));
  const auto browsed = browse(kId);
  ASSERT_FALSE(browsed.has_value());
  EXPECT_TRUE(browsed.error().starts_with("DNS_SD_BROWSE_FAILED:")) << browsed.error();
  // The error must carry detail after the prefix.
  EXPECT_NE(browsed.error(), "DNS_SD_BROWSE_FAILED:");

  // Restarts on the same bus, so the address set at suite start stays valid.
  ASSERT_TRUE(avahi_->start_daemon()) << avahi_->failure();
  std::expected<std::unique_ptr<platform::DnsSdAdvertisement>, std::string> again =
      std::unexpected(std::string("not tried"));
  EXPECT_TRUE(eventually([&] {
    again = advertise();
    return again.has_value();
  })) << again.error();
}

}  // namespace
}  // namespace hub_core::lan
