// The bridge's file of verified hub addresses, "verified-hub-cache.json" in
// the hub data folder: where each assigned hub last passed the probe, for at
// most 16 keys, oldest first. An optimisation only: a missing, unreadable or
// malformed file reads as empty, and no failure of reading or writing it is
// reported or logged.
//
// Blocking file work, run on the search task under the bridge's search lock,
// so there is only ever one writer.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "hub-core/model/addr_cache.hpp"

namespace hub_core::lan {

struct BranchBridge;

inline constexpr std::size_t kVerifiedHubCacheEntries = 16;

// A numeric socket address: dotted IPv4 with a port, or bracketed IPv6 with a
// port. Host names and anything else are none.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_addr(std::string_view text);

const model::CachedAddrEntry* find_cached_addr(const std::vector<model::CachedAddrEntry>& entries,
                                               const model::CacheKey& key);

// The address remembered for `key`, if the file is usable and holds one.
std::optional<boost::asio::ip::tcp::endpoint> load_verified_hub_cache(const std::filesystem::path& path,
                                                                      const model::CacheKey& key);
std::optional<boost::asio::ip::tcp::endpoint> load_verified_hub_cache(const BranchBridge& bridge,
                                                                      const model::CacheKey& key);

// Makes `addr` the newest entry for `key`, verified at `now_ms`, keeping the
// 16 newest keys. Written through "verified-hub-cache.tmp" beside it.
void save_verified_hub_cache(const std::filesystem::path& path, const model::CacheKey& key,
                             const boost::asio::ip::tcp::endpoint& addr, std::int64_t now_ms);
void save_verified_hub_cache(const BranchBridge& bridge, const model::CacheKey& key,
                             const boost::asio::ip::tcp::endpoint& addr);

}  // namespace hub_core::lan
