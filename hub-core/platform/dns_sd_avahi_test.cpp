#include <gtest/gtest.h>
#include <stdlib.h>

#include "hub-core/platform/dns_sd.hpp"

namespace hub_core::platform {
namespace {

using boost::asio::ip::make_address_v4;

// The system bus is pointed at a socket that does not exist, so that the test never reaches the
// machine's own bus or daemon.
TEST(AvahiDnsSd, WithoutADaemonEveryCallFailsCleanly) {
  ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavro-test-bus", 1), 0);
  const auto dns_sd = make_avahi_dns_sd();
  EXPECT_EQ(dns_sd->TEST_debug_text(), "AvahiDnsSd");
  EXPECT_FALSE(dns_sd->allow_loopback_candidates());
  for (const auto& interfaces :
       {std::vector<DnsSdInterface>{}, std::vector<DnsSdInterface>{{0, make_address_v4("10.77.0.1")}}}) {
    const auto ad = dns_sd->advertise({"ABC", interfaces, 43211});
    ASSERT_FALSE(ad.has_value());
    EXPECT_EQ(ad.error(), "DNS_SD_NO_HOST_NAME");
  }
  const auto browse = dns_sd->browse();
  ASSERT_FALSE(browse.has_value());
  EXPECT_TRUE(browse.error().starts_with("DNS_SD_BROWSE_FAILED:")) << browse.error();
  EXPECT_NE(browse.error(), "DNS_SD_BROWSE_FAILED:0");
  EXPECT_FALSE(dns_sd->resolve("rurizizi-abc", std::chrono::milliseconds(100)).has_value());
}

}  // namespace
}  // namespace hub_core::platform
