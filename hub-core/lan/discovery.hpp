// Finding a branch hub over DNS-SD: which resolved answers count as the wanted hub. Pure; any thread.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/platform/dns_sd.hpp"

namespace hub_core::lan {

struct BrowsedHub {
  std::string hub_id;         // canonical lower-case UUID
  std::string instance_name;  // as the browse delivered it
  boost::asio::ip::tcp::endpoint addr;

  bool operator==(const BrowsedHub&) const = default;
};

// What one resolve said, once its TXT record was read.
struct ResolvedHub {
  std::string hub_id;
  std::string instance_name;
  boost::asio::ip::address_v4 address;
  std::uint16_t port = 0;

  bool operator==(const ResolvedHub&) const = default;
};

// The TXT rules: keys compared trimmed and in lower case; a "hub" value counts when it is a UUID (kept
// trimmed, lower case); the last "v" decides and must be 1 (a leading "+" allowed). None without an
// IPv4 address, without a hub value or with another version.
std::optional<ResolvedHub> resolved_hub(const std::string& instance_name,
                                        const platform::DnsSdResolved& answer);

// The answers for `id` (already trimmed and lower case), in order: none at all when `id` is not a UUID;
// otherwise those whose hub value is `id`, on a private-range IPv4 address and a non-zero port, each
// address and port once.
std::vector<BrowsedHub> collect_browse_results(std::string_view id, const std::vector<ResolvedHub>& answers);

}  // namespace hub_core::lan
