#include "hub-core/lan/dnssd/discovery.hpp"

#include <algorithm>
#include <charconv>

#include "hub-core/lan/dnssd/eligible_ipv4.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {
namespace {

// Unsigned 8-bit decimal, "+" allowed in front; none for anything else.
std::optional<std::uint8_t> parse_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint8_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Rounded up, so that a wait never ends before its limit.
std::chrono::milliseconds wait_until(const SteadyClock& clock, std::chrono::steady_clock::time_point limit) {
  return std::chrono::ceil<std::chrono::milliseconds>(limit - clock.now());
}

}  // namespace

std::optional<ResolvedHub> resolved_hub(const std::string& instance_name,
                                        const platform::DnsSdResolved& answer) {
  std::optional<std::string> hub;
  std::optional<std::uint8_t> version;
  for (const auto& [raw_key, raw_value] : answer.txt) {
    const std::string key = ascii_lower(trim_white_space(raw_key));
    const std::string_view value = trim_white_space(raw_value);
    if (key == "hub") {
      if (is_uuid(value)) hub = ascii_lower(value);
    } else if (key == "v") {
      version = parse_version(value);
    }
  }
  if (!answer.ipv4 || version != 1 || !hub) return std::nullopt;
  return ResolvedHub{*hub, instance_name, *answer.ipv4, answer.port};
}

std::vector<BrowsedHub> collect_browse_results(std::string_view id, const std::vector<ResolvedHub>& answers,
                                               bool allow_loopback) {
  std::vector<BrowsedHub> out;
  if (!is_uuid(id)) return out;
  for (const auto& answer : answers) {
    if (ascii_lower(trim_white_space(answer.hub_id)) != id) continue;
    const bool allowed =
        is_private_lan_ipv4(answer.address) || (allow_loopback && answer.address.is_loopback());
    if (!allowed || answer.port == 0) continue;
    const boost::asio::ip::tcp::endpoint addr(answer.address, answer.port);
    if (std::ranges::any_of(out, [&](const BrowsedHub& kept) { return kept.addr == addr; })) continue;
    out.push_back({answer.hub_id, answer.instance_name, addr});
  }
  return out;
}

bool is_hub_instance_name(std::string_view name, std::string_view id) {
  const std::string lower = ascii_lower(name);
  const std::string base = platform::dns_sd_instance_name(id);
  return lower == base || lower.starts_with(base + ".");
}

BrowseResult browse_and_resolve(platform::DnsSd& dns_sd, std::string_view hub_id,
                                std::chrono::milliseconds window, const SteadyClock& clock) {
  const std::string id = ascii_lower(trim_white_space(hub_id));
  const auto start = clock.now();
  const auto deadline = start + window;
  const auto browse_end = start + window / 2;

  auto browse = dns_sd.browse();
  if (!browse) return std::unexpected(std::move(browse.error()));
  std::vector<std::string> found;
  std::optional<std::chrono::steady_clock::time_point> first_seen;
  for (;;) {
    const auto limit = first_seen ? std::min(browse_end, *first_seen + kBrowseSettleTime) : browse_end;
    if (clock.now() >= limit) break;
    const auto name = (*browse)->next_name(wait_until(clock, limit));
    if (!name) break;
    if (!is_hub_instance_name(*name, id) || found.size() >= kBrowseNameLimit) continue;
    if (std::ranges::find(found, *name) != found.end()) continue;
    found.push_back(*name);
    if (!first_seen) first_seen = clock.now();
  }
  browse->reset();

  std::vector<ResolvedHub> answers;
  for (const auto& name : found) {
    if (clock.now() >= deadline) break;
    const auto answer = dns_sd.resolve(name, wait_until(clock, deadline));
    if (!answer) continue;
    if (auto hub = resolved_hub(name, *answer)) answers.push_back(std::move(*hub));
  }
  return collect_browse_results(id, answers, dns_sd.allow_loopback_candidates());
}

std::shared_ptr<platform::DnsSd> default_dns_sd() {
  return platform::make_avahi_dns_sd();
}

}  // namespace hub_core::lan
