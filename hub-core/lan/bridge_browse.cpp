#include "hub-core/lan/bridge_browse.hpp"

#include <algorithm>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/lan/queued_action.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxInstances = 4;
constexpr milliseconds kAfterFirstMatch{300};

std::expected<std::vector<BrowsedHub>, std::string> browse_job(platform::DnsSd& dns_sd, const std::string& id,
                                                               milliseconds window) {
  const auto start = Clock::now();
  const auto deadline = start + window;
  auto browse = dns_sd.browse();
  if (!browse) return std::unexpected(std::move(browse.error()));

  const std::string prefix = "rurizizi-" + id + ".";
  const auto browse_end = start + window / 2;
  std::optional<Clock::time_point> first_seen;
  std::vector<std::string> found;
  for (;;) {
    const auto limit = first_seen ? std::min(browse_end, *first_seen + kAfterFirstMatch) : browse_end;
    const auto now = Clock::now();
    if (now >= limit) break;
    auto name = (*browse)->next_name(std::chrono::duration_cast<milliseconds>(limit - now));
    if (!name) break;
    if (!cert::ascii_lower(*name).starts_with(prefix)) continue;
    if (std::ranges::find(found, *name) != found.end() || found.size() >= kMaxInstances) continue;
    found.push_back(*name);
    if (!first_seen) first_seen = Clock::now();
  }
  browse->reset();

  std::vector<ResolvedHub> answers;
  for (const auto& name : found) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    auto answer = dns_sd.resolve(name, std::chrono::duration_cast<milliseconds>(deadline - now));
    if (!answer) continue;
    if (auto hub = resolved_hub(name, *answer)) answers.push_back(std::move(*hub));
  }
  if (!dns_sd.allow_loopback_candidates()) return collect_browse_results(id, answers);

  // Test services announce hubs on loopback addresses: keep those too.
  std::vector<BrowsedHub> kept;
  if (!is_uuid(id)) return kept;
  for (const auto& answer : answers) {
    const boost::asio::ip::tcp::endpoint addr(answer.address, answer.port);
    if (answer.hub_id != id || answer.port == 0) continue;
    if (std::ranges::any_of(kept, [&](const BrowsedHub& k) { return k.addr == addr; })) continue;
    kept.push_back({answer.hub_id, answer.instance_name, addr});
  }
  return kept;
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<BrowsedHub>, std::string>> browse_branch_hub(
    std::shared_ptr<platform::DnsSd> dns_sd, runtime::BlockingPool& pool, std::string hub_id,
    milliseconds window) {
  const std::string id = cert::ascii_lower(trim_white_space(hub_id));
  auto job = [dns_sd = std::move(dns_sd), id, window] { return browse_job(*dns_sd, id, window); };
  auto ran = co_await pool.run(std::move(job));
  if (!ran) co_return std::unexpected("DNS_SD_BROWSE_JOIN:" + ran.error().message);
  co_return std::move(*ran);
}

}  // namespace hub_core::lan
