// libFuzzer target for what a resolve on the branch network may answer: any TXT record, address and port
// must give the wanted hub or nothing, never a crash, and what the browse keeps must be a private-range
// address with a port, each once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/lan/dnssd/discovery.hpp"
#include "hub-core/lan/dnssd/eligible_ipv4.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/util/text.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

constexpr std::string_view wanted = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// Input: one flag byte (bit 0: an IPv4 address follows), four address bytes, two port bytes, then the TXT
// record's rdata: strings each behind its length byte, split at the first "=" as the daemon hands them
// over (a string without one carries no pair).
platform::DnsSdResolved read_answer(std::string_view in) {
  platform::DnsSdResolved answer;
  if (in.size() < 7) return answer;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  if (byte(0) & 1) answer.ipv4 = boost::asio::ip::address_v4({byte(1), byte(2), byte(3), byte(4)});
  answer.port = static_cast<std::uint16_t>(byte(5) << 8 | byte(6));
  in.remove_prefix(7);
  while (!in.empty()) {
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(in[0]), in.size() - 1);
    const std::string_view entry = in.substr(1, length);
    in.remove_prefix(1 + length);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    answer.txt.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const platform::DnsSdResolved answer = read_answer(in);
  const std::string name = platform::dns_sd_instance_name(wanted);
  const auto hub = lan::resolved_hub(name, answer);
  if (!hub) return 0;
  check(answer.ipv4 && hub->address == *answer.ipv4 && hub->port == answer.port);
  check(lan::is_uuid(hub->hub_id) && hub->hub_id == ascii_lower(hub->hub_id));
  check(lan::is_hub_instance_name(name, hub->hub_id) == (hub->hub_id == wanted));

  // The same answer twice is kept once, and only on a private-range address with a port.
  const auto kept = lan::collect_browse_results(hub->hub_id, {*hub, *hub});
  check(kept.size() <= 1);
  for (const auto& browsed : kept) {
    check(lan::is_private_lan_ipv4(browsed.addr.address().to_v4()) && browsed.addr.port() != 0);
    check(browsed.hub_id == hub->hub_id && browsed.instance_name == name);
  }
  return 0;
}
