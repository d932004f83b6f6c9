#include "hub-core/net/endpoint_text.hpp"

#include <gtest/gtest.h>

namespace hub_core::net {
namespace {

using boost::asio::ip::make_address;

TEST(EndpointText, BracketsOnlyIpv6) {
  EXPECT_EQ(endpoint_text({make_address("0.0.0.0"), 43211}), "0.0.0.0:43211");
  EXPECT_EQ(endpoint_text({make_address("fe80::1"), 43211}), "[fe80::1]:43211");
}

}  // namespace
}  // namespace hub_core::net
