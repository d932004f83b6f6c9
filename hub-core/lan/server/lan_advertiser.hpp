// The hub's DNS-SD announcement on the branch network, as the LAN listener drives it: whether this hub
// should serve the branch at all, the refresh that brings the announcement in line with the credential,
// the addresses and the listening port, and its withdrawal.
//
// A `LanAdvertiser` is part of the listener state and is only touched under the listener lock, so at most
// one refresh or withdrawal runs at a time. The calls into the DNS-SD service (each may wait up to 3 s for
// the daemon) and the adapter listing run on the blocking pool while the caller keeps that lock. No
// failure here stops the listener: it shows in the status's "lastError" and the next refresh tries again.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/lan/dnssd/advertising_status.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/platform/adapters.hpp"
#include "hub-core/platform/dns_sd.hpp"

namespace hub_core::cloud {
class CloudLink;
}

namespace hub_core::runtime {
class BlockingPool;
}

namespace hub_core::lan {

struct LanAdvertiser {
  // Those of the live announcement; none while nothing is announced, and then `handle` is empty too.
  std::optional<std::vector<boost::asio::ip::address_v4>> current_addresses;
  std::uint16_t current_port = 0;
  std::unique_ptr<platform::DnsSdAdvertisement> handle;

  std::shared_ptr<cloud::CloudLink> cloud;
  std::shared_ptr<platform::DnsSd> dns_sd;
  std::shared_ptr<AdvertisingStatus> status;
  // Listed anew by every refresh of a paired hub, unless `advertise_ipv4` is set.
  std::shared_ptr<const platform::AdapterSource> adapters;
  bool require_branch_assignment = true;
  bool advertise = true;
  std::optional<boost::asio::ip::address_v4> advertise_ipv4;
};

// The configuration's switches and DNS-SD service (else `default_dns_sd()`); nothing announced yet.
LanAdvertiser make_lan_advertiser(const LanConfig& config, std::shared_ptr<cloud::CloudLink> cloud,
                                  std::shared_ptr<AdvertisingStatus> status,
                                  std::shared_ptr<const platform::AdapterSource> adapters);

// Whether the listener should run: only on the branch's assigned hub while the assignment is required.
bool should_serve_lan(const LanAdvertiser& advertiser);

// Does nothing with the `advertise` switch off. Unpaired: withdraws. No address to announce: withdraws
// with "NO_ELIGIBLE_IPV4". The same addresses in the same order on the same port: nothing to do.
// Otherwise withdraws and announces anew; a refused announcement is logged and becomes "lastError".
boost::asio::awaitable<void> refresh_lan_advertising(LanAdvertiser& advertiser, std::uint16_t port,
                                                     runtime::BlockingPool& pool);

// Ends the live announcement, if any, and records the status as withdrawn with `error`.
boost::asio::awaitable<void> withdraw_lan_advertising(LanAdvertiser& advertiser,
                                                      std::optional<std::string> error,
                                                      runtime::BlockingPool& pool);

}  // namespace hub_core::lan
