// Finding a branch hub over DNS-SD: the browse for one hub id with its time windows, and which resolved
// answers count as that hub. The rules are pure and run on any thread; the browse blocks and runs as one
// blocking-pool job.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/platform/dns_sd.hpp"
#include "hub-core/util/clock.hpp"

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
// otherwise those whose hub value is `id`, on a private-range IPv4 address (or a loopback one when
// `allow_loopback`, for test services) and a non-zero port, each address and port once.
std::vector<BrowsedHub> collect_browse_results(std::string_view id, const std::vector<ResolvedHub>& answers,
                                               bool allow_loopback = false);

// Once a wanted name has turned up, how much longer the browse listens for more.
inline constexpr std::chrono::milliseconds kBrowseSettleTime{300};
inline constexpr std::size_t kBrowseNameLimit = 4;

// Whether a browsed name is an instance of the hub `id` (trimmed, lower case): "rurizizi-{id}" in any
// letter case, bare or followed by its service type.
bool is_hub_instance_name(std::string_view name, std::string_view id);

using BrowseResult = std::expected<std::vector<BrowsedHub>, std::string>;

// Browses for the hub (id trimmed and lower-cased first) for at most half the window, and only 300 ms
// past the first of its instances, gathering at most 4 of them; then resolves them one after another
// until the window, counted from the start, has passed. Blocks for about the window plus the browse's
// cancellation. Loopback answers count when the service allows loopback candidates. The only error is
// the layer's "DNS_SD_BROWSE_FAILED:{}". The bridge runs it on the pool (`browse_branch_hub`).
BrowseResult browse_and_resolve(platform::DnsSd& dns_sd, std::string_view hub_id,
                                std::chrono::milliseconds window, const SteadyClock& clock);

// A new shared handle on the system's DNS-SD service (the Avahi daemon), for a user the configuration
// gave none.
std::shared_ptr<platform::DnsSd> default_dns_sd();

}  // namespace hub_core::lan
