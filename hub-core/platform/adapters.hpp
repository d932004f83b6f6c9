// The network adapters of this PC, IPv4 view only, in place of the IP helper's adapter list. Printer
// discovery picks the LAN subnets to scan from it; DNS-SD advertising picks the addresses to announce.
//
// Listing blocks and belongs on the blocking pool; an `AdapterSource` may be shared between threads.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hub_core::platform {

struct AdapterAddress {
  boost::asio::ip::address_v4 address;
  std::uint8_t prefix_len = 0;

  bool operator==(const AdapterAddress&) const = default;
};

struct NetworkAdapter {
  std::string friendly_name;  // on Linux the interface name ("eth0")
  std::string description;    // on Linux the driver name when the interface has a device, else empty
  std::vector<AdapterAddress> ipv4_addresses;
  std::uint32_t if_index = 0;
  bool is_up = false;
  bool is_loopback_or_tunnel = false;
  // The system itself reports a software-only interface (on Linux: one under /sys/devices/virtual/, such
  // as veth pairs, bridges and tunnels), whatever its name says.
  bool is_virtual_device = false;

  bool operator==(const NetworkAdapter&) const = default;
};

class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  // Every adapter in the system's order, or the system's error number.
  virtual std::expected<std::vector<NetworkAdapter>, std::uint32_t> get_adapters_addresses() const = 0;
};

// getifaddrs for names, flags and addresses; `sysfs_net` (normally /sys/class/net) for the link type, the
// driver and whether the interface is virtual.
std::shared_ptr<const AdapterSource> make_linux_adapter_source(
    std::filesystem::path sysfs_net = "/sys/class/net");

}  // namespace hub_core::platform
