#include "hub-core/lan/discovery.hpp"

#include <algorithm>
#include <charconv>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/lan/eligible_ipv4.hpp"
#include "hub-core/lan/queued_action.hpp"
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

}  // namespace

std::optional<ResolvedHub> resolved_hub(const std::string& instance_name,
                                        const platform::DnsSdResolved& answer) {
  std::optional<std::string> hub;
  std::optional<std::uint8_t> version;
  for (const auto& [raw_key, raw_value] : answer.txt) {
    const std::string key = cert::ascii_lower(trim_white_space(raw_key));
    const std::string_view value = trim_white_space(raw_value);
    if (key == "hub") {
      if (is_uuid(value)) hub = cert::ascii_lower(value);
    } else if (key == "v") {
      version = parse_version(value);
    }
  }
  if (!answer.ipv4 || version != 1 || !hub) return std::nullopt;
  return ResolvedHub{*hub, instance_name, *answer.ipv4, answer.port};
}

std::vector<BrowsedHub> collect_browse_results(std::string_view id, const std::vector<ResolvedHub>& answers) {
  std::vector<BrowsedHub> out;
  if (!is_uuid(id)) return out;
  for (const auto& answer : answers) {
    if (cert::ascii_lower(trim_white_space(answer.hub_id)) != id) continue;
    if (!is_private_lan_ipv4(answer.address) || answer.port == 0) continue;
    const boost::asio::ip::tcp::endpoint addr(answer.address, answer.port);
    if (std::ranges::any_of(out, [&](const BrowsedHub& kept) { return kept.addr == addr; })) continue;
    out.push_back({answer.hub_id, answer.instance_name, addr});
  }
  return out;
}

}  // namespace hub_core::lan
