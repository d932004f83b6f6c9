/*
 * Thin wrappers that read and write the verified-address cache through the generic JSON record
 * traits in the header.
 */
#include "hub-core/model/addr_cache.hpp"

namespace hub_core::model {

json::ReadResult<CachedAddrEntry> read_cached_addr_entry(json::TextReader& reader) {
  return json::read_json<CachedAddrEntry>(reader);
}

// The whole file text is read at once, so one bad entry fails the whole list.
json::ReadResult<std::vector<CachedAddrEntry>> cached_addr_entry_list_from_json(std::string_view text) {
  return json::record_from_json_text<std::vector<CachedAddrEntry>>(text);
}

// Appends to `out` rather than replacing it, so callers can build up the array.
void serialize_cache_key(std::string& out, const CacheKey& key) {
  json::write_json(out, key);
}

void serialize_cached_addr_entry(std::string& out, const CachedAddrEntry& entry) {
  json::write_json(out, entry);
}

}  // namespace hub_core::model
