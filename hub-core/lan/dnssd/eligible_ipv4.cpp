#include "hub-core/lan/dnssd/eligible_ipv4.hpp"

#include <algorithm>

#include "hub-core/print/discovery.hpp"

namespace hub_core::lan {
// Link-local, carrier-grade, loopback and public addresses are not reachable
// from the branch's tills as the hub.
bool is_private_lan_ipv4(const boost::asio::ip::address_v4& address) {
  const auto b = address.to_bytes();
  return b[0] == 10 || (b[0] == 192 && b[1] == 168) || (b[0] == 172 && b[1] >= 16 && b[1] <= 31);
}

std::vector<InterfaceAddress> eligible_lan_ipv4s(const std::vector<platform::NetworkAdapter>& adapters) {
  std::vector<InterfaceAddress> out;
  for (const auto& adapter : adapters) {
    if (!adapter.is_up || adapter.is_loopback_or_tunnel || print::is_virtual_adapter(adapter)) continue;
    for (const auto& entry : adapter.ipv4_addresses) {
      if (!is_private_lan_ipv4(entry.address)) continue;
      const bool listed = std::ranges::any_of(out, [&](const auto& a) { return a.address == entry.address; });
      if (!listed) out.push_back({adapter.if_index, entry.address});
    }
  }
  return out;
}

}  // namespace hub_core::lan
