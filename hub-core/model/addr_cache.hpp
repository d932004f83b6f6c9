// The verified-address cache of the branch bridge: which LAN address answered
// as the assigned hub for one cloud origin, business, branch and hub. The
// file `verified-hub-cache.json` holds a JSON array of entries.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"

namespace hub_core::model {

struct CacheKey {
  std::string cloud_origin;
  std::string business_id;
  std::string branch_id;
  std::string hub_id;

  bool operator==(const CacheKey&) const = default;
};

struct CachedAddrEntry {
  CacheKey key;
  std::string addr;
  std::string verified_at;

  bool operator==(const CachedAddrEntry&) const = default;
};

}  // namespace hub_core::model

template <>
struct hub_core::json::RecordTraits<hub_core::model::CacheKey> {
  using R = hub_core::model::CacheKey;
  static constexpr std::string_view name = "CacheKey";
  static constexpr auto fields = std::tuple{
      json::required("cloudOrigin", &R::cloud_origin),
      json::required("businessId", &R::business_id),
      json::required("branchId", &R::branch_id),
      json::required("hubId", &R::hub_id),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::CachedAddrEntry> {
  using R = hub_core::model::CachedAddrEntry;
  static constexpr std::string_view name = "CachedAddrEntry";
  static constexpr auto fields = std::tuple{
      json::required("key", &R::key),
      json::required("addr", &R::addr),
      json::required("verifiedAt", &R::verified_at),
  };
};

namespace hub_core::model {

json::ReadResult<CachedAddrEntry> read_cached_addr_entry(json::TextReader& reader);
// The whole cache file; the first bad entry fails the list.
json::ReadResult<std::vector<CachedAddrEntry>> cached_addr_entry_list_from_json(std::string_view text);
void serialize_cache_key(std::string& out, const CacheKey& key);
void serialize_cached_addr_entry(std::string& out, const CachedAddrEntry& entry);

}  // namespace hub_core::model
