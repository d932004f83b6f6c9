/*
 * Lists the IPv4 view of the network interfaces on Linux by walking the getifaddrs list and
 * folding its entries into one NetworkAdapter per interface. It then fills in link type, index,
 * driver and virtual status from sysfs. LinuxAdapterSource holds the getifaddrs list for one call
 * and frees it whether or not the folding throws. adapters_from_ifaddrs does the folding on a list
 * and sysfs root it is given.
 */
#include "hub-core/platform/adapters_linux.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace hub_core::platform {
namespace {

// Link types (ARPHRD_*) that carry tunnelled traffic: IPIP, IPv6-in-IPv6, SIT, GRE, GRE over IPv6, and
// "none", which tun devices and WireGuard report.
constexpr unsigned kTunnelLinkTypes[] = {768, 769, 776, 778, 823, 65534};

std::string read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A missing or empty file gives none. std::stoul skips leading blanks and stops at the first
// non-digit, and any text it rejects or cannot fit gives none.
std::optional<unsigned long> read_number(const std::filesystem::path& path) {
  const std::string text = read_first_line(path);
  if (text.empty()) return std::nullopt;
  try {
    return std::stoul(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::uint8_t prefix_length(const sockaddr* netmask) {
  if (netmask == nullptr || netmask->sa_family != AF_INET) return 0;
  const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr.s_addr);
  return static_cast<std::uint8_t>(std::countl_one(mask));
}

void describe_from_sysfs(NetworkAdapter& adapter, const std::filesystem::path& sysfs_net) {
  std::error_code ec;
  const auto entry = sysfs_net / adapter.friendly_name;
  // The sysfs entry is a symlink into the device tree; when it cannot be resolved,
  // is_virtual_device keeps its value.
  const auto device_path = std::filesystem::canonical(entry, ec);
  if (!ec) adapter.is_virtual_device = device_path.string().find("/devices/virtual/") != std::string::npos;
  if (const auto type = read_number(entry / "type")) {
    // The OR keeps a loopback flag already set from the interface flags.
    adapter.is_loopback_or_tunnel = adapter.is_loopback_or_tunnel ||
                                    std::ranges::find(kTunnelLinkTypes, *type) != std::end(kTunnelLinkTypes);
  }
  if (const auto index = read_number(entry / "ifindex")) {
    adapter.if_index = static_cast<std::uint32_t>(*index);
  } else {
    // Without a readable ifindex file, the kernel is asked by name instead, and that call gives 0
    // when no such interface exists.
    adapter.if_index = if_nametoindex(adapter.friendly_name.c_str());
  }
  const auto driver = std::filesystem::read_symlink(entry / "device" / "driver", ec);
  if (!ec) adapter.description = driver.filename().string();
}

class LinuxAdapterSource final : public AdapterSource {
 public:
  explicit LinuxAdapterSource(std::filesystem::path sysfs_net) : sysfs_net_(std::move(sysfs_net)) {}

  std::expected<std::vector<NetworkAdapter>, std::uint32_t> get_adapters_addresses() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::unexpected(static_cast<std::uint32_t>(errno));
    std::vector<NetworkAdapter> adapters;
    try {
      adapters = adapters_from_ifaddrs(list, sysfs_net_);
    } catch (...) {
      freeifaddrs(list);
      return std::unexpected(static_cast<std::uint32_t>(ENOMEM));
    }
    freeifaddrs(list);
    return adapters;
  }

 private:
  std::filesystem::path sysfs_net_;
};

}  // namespace

std::vector<NetworkAdapter> adapters_from_ifaddrs(const ifaddrs* list,
                                                  const std::filesystem::path& sysfs_net) {
  std::vector<NetworkAdapter> adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    std::string_view name = entry->ifa_name;
    // Alias labels such as "eth0:1" fold into their base interface, so all its addresses land on
    // one adapter.
    name = name.substr(0, name.find(':'));
    auto adapter = std::ranges::find(adapters, name, &NetworkAdapter::friendly_name);
    if (adapter == adapters.end()) {
      NetworkAdapter fresh;
      fresh.friendly_name = std::string(name);
      adapters.push_back(std::move(fresh));
      adapter = std::prev(adapters.end());
    }
    // Every entry of an interface, address labels included, carries the interface's flags.
    adapter->is_up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    adapter->is_loopback_or_tunnel = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // Entries of other address families still create the adapter but add no address to it.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      adapter->ipv4_addresses.push_back(
          {boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), prefix_length(entry->ifa_netmask)});
    }
  }
  for (auto& adapter : adapters) describe_from_sysfs(adapter, sysfs_net);
  // stable_sort keeps the getifaddrs order among adapters with equal indices.
  std::ranges::stable_sort(adapters, {}, &NetworkAdapter::if_index);
  return adapters;
}

std::shared_ptr<const AdapterSource> make_linux_adapter_source(std::filesystem::path sysfs_net) {
  return std::make_shared<LinuxAdapterSource>(std::move(sysfs_net));
}

}  // namespace hub_core::platform
