// One DNS-SD browse for the assigned hub, as the bridge's search runs it: a
// job on the blocking pool that lists instance names for half the window (or
// until 300 ms after the first of the wanted hub), resolves up to 4 of them
// until the window ends, and keeps the answers that qualify.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "hub-core/lan/dnssd/discovery.hpp"

namespace hub_core::runtime {
class BlockingPool;
}

namespace hub_core::lan {

// "DNS_SD_BROWSE_FAILED:{}" when the browse did not start,
// "DNS_SD_BROWSE_JOIN:{}" when the job died.
boost::asio::awaitable<std::expected<std::vector<BrowsedHub>, std::string>> browse_branch_hub(
    std::shared_ptr<platform::DnsSd> dns_sd, runtime::BlockingPool& pool, std::string hub_id,
    std::chrono::milliseconds window);

}  // namespace hub_core::lan
