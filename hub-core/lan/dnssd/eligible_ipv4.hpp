// Which interface addresses the hub advertises itself on over DNS-SD: the
// private-range IPv4 addresses of up, physical, non-loopback adapters, each
// address once. Pure; any thread.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <vector>

#include "hub-core/platform/adapters.hpp"

namespace hub_core::lan {

struct InterfaceAddress {
  std::uint32_t if_index = 0;
  boost::asio::ip::address_v4 address;

  bool operator==(const InterfaceAddress&) const = default;
};

// 10/8, 172.16/12 or 192.168/16.
bool is_private_lan_ipv4(const boost::asio::ip::address_v4& address);

// In adapter and address order; an address already listed (by any adapter)
// is skipped.
std::vector<InterfaceAddress> eligible_lan_ipv4s(const std::vector<platform::NetworkAdapter>& adapters);

}  // namespace hub_core::lan
