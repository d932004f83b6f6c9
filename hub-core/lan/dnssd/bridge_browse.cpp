#include "hub-core/lan/dnssd/bridge_browse.hpp"

#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::lan {

boost::asio::awaitable<std::expected<std::vector<BrowsedHub>, std::string>> browse_branch_hub(
    std::shared_ptr<platform::DnsSd> dns_sd, runtime::BlockingPool& pool, std::string hub_id,
    std::chrono::milliseconds window) {
  auto job = [dns_sd = std::move(dns_sd), hub_id = std::move(hub_id), window] {
    return browse_and_resolve(*dns_sd, hub_id, window, *system_steady_clock());
  };
  auto ran = co_await pool.run(std::move(job));
  if (!ran) co_return std::unexpected("DNS_SD_BROWSE_JOIN:" + ran.error().message);
  co_return std::move(*ran);
}

}  // namespace hub_core::lan
