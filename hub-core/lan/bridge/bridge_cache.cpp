/*
 * Reads and writes the file of verified hub addresses and parses the numeric socket addresses it
 * stores. Loading reads the whole file as an entry list, finds the exact key and parses its
 * address. Saving rereads the list, moves the key to the end with its new address and time, trims
 * to the newest entries and replaces the file through a temporary file beside it. Any read, parse
 * or write failure gives no address or leaves the file as it was.
 */
#include "hub-core/lan/bridge/bridge_cache.hpp"

#include <charconv>

#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {

namespace {

namespace ip = boost::asio::ip;

// A missing file and malformed JSON both give none, which saving treats as an empty list.
std::optional<std::vector<model::CachedAddrEntry>> read_entries(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto entries = model::cached_addr_entry_list_from_json(*text);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // At most five ASCII digits: the loop rejects signs and spaces before from_chars runs, and five
  // digits always fit in unsigned, so 65536 reaches the range check and fails while 43211 passes.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ip::tcp::endpoint> parse_socket_addr(std::string_view text) {
  // The address readers take C strings and would stop at a NUL, reading a
  // text with anything after it as the address before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The last colon splits off the port, so a bracketed IPv6 host keeps its own colons; unbracketed
  // fe80::1:43211 leaves host fe80::1, which then fails the IPv4 parse.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    // Zone ids are no numeric address of a LAN hub.
    if (host.find('%') != std::string_view::npos) return std::nullopt;
    const auto v6 = ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
    return ip::tcp::endpoint(v6, *port);
  }
  // Only four dotted decimal parts; inet_pton reads nothing looser.
  const auto v4 = ip::make_address_v4(std::string(host), ec);
  if (ec) return std::nullopt;
  return ip::tcp::endpoint(v4, *port);
}

const model::CachedAddrEntry* find_cached_addr(const std::vector<model::CachedAddrEntry>& entries,
                                               const model::CacheKey& key) {
  // Returns the first exact match; the pointer stays valid only while the vector is unchanged.
  for (const auto& entry : entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<ip::tcp::endpoint> load_verified_hub_cache(const std::filesystem::path& path,
                                                         const model::CacheKey& key) {
  const auto entries = read_entries(path);
  if (!entries) return std::nullopt;
  const auto* entry = find_cached_addr(*entries, key);
  if (!entry) return std::nullopt;
  return parse_socket_addr(entry->addr);
}

std::optional<ip::tcp::endpoint> load_verified_hub_cache(const BranchBridge& bridge,
                                                         const model::CacheKey& key) {
  return load_verified_hub_cache(bridge.cache_path, key);
}

void save_verified_hub_cache(const std::filesystem::path& path, const model::CacheKey& key,
                             const ip::tcp::endpoint& addr, std::int64_t now_ms) {
  auto entries = read_entries(path).value_or(std::vector<model::CachedAddrEntry>{});
  // Dropping the old entry first makes a re-verified key move to the end instead of appearing
  // twice.
  std::erase_if(entries, [&](const model::CachedAddrEntry& entry) { return entry.key == key; });
  entries.push_back({key, net::endpoint_text(addr), format_utc_ms(now_ms)});
  // The oldest entries are at the front; with 17 entries the first one is erased and 16 remain.
  if (entries.size() > kVerifiedHubCacheEntries) {
    entries.erase(entries.begin(),
                  entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kVerifiedHubCacheEntries));
  }
  // The array is assembled by hand from each entry's serialised text, in list order.
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) text += ',';
    model::serialize_cached_addr_entry(text, entries[i]);
  }
  text += ']';
  // Not worth a report: the next search browses instead.
  (void)replace_file(path, temp_path_beside(path), text);
}

void save_verified_hub_cache(const BranchBridge& bridge, const model::CacheKey& key,
                             const ip::tcp::endpoint& addr) {
  save_verified_hub_cache(bridge.cache_path, key, addr, bridge.clock->now_ms());
}

}  // namespace hub_core::lan
