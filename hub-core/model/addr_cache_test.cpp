/*
 * Checks the verified-address cache's JSON. Written entries must match an exact text with fields
 * in trait order and read back equal. Malformed lists must fail with the reader's exact message,
 * including line and column.
 */
#include "hub-core/model/addr_cache.hpp"

#include <gtest/gtest.h>

namespace hub_core::model {
namespace {

TEST(AddrCache, WriteAndReadBack) {
  const std::vector<CachedAddrEntry> entries = {
      {{"https://pos.example", "b1", "br1", "h1"}, "192.0.2.10:43211", "2026-01-01T00:00:00.000Z"},
      {{"https://pos.example", "b1", "br2", "h2"}, "[2001:db8::1]:43211", "2026-01-02T00:00:00.000Z"},
  };
  // The array brackets and commas are added by hand because the serializers write only single
  // entries.
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ",";
    serialize_cached_addr_entry(text, entries[i]);
  }
  text += "]";
  // Keys appear in RecordTraits declaration order, and the nested key is written as an object.
  EXPECT_EQ(
      text,
      R"([{"key":{"cloudOrigin":"https://pos.example","businessId":"b1","branchId":"br1","hubId":"h1"},)"
      R"("addr":"192.0.2.10:43211","verifiedAt":"2026-01-01T00:00:00.000Z"},)"
      R"({"key":{"cloudOrigin":"https://pos.example","businessId":"b1","branchId":"br2","hubId":"h2"},)"
      R"("addr":"[2001:db8::1]:43211","verifiedAt":"2026-01-02T00:00:00.000Z"}])");
  auto back = cached_addr_entry_list_from_json(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, entries);
}

TEST(AddrCache, ListErrors) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The cases show that an empty list is accepted and that records may also be given as arrays. A
  // missing field, a short array or a top-level object are each rejected.
  const Case cases[] = {
      {"[]", "ok"},
      {R"([{"key":["o","b","r","h"],"addr":"a","verifiedAt":"v"},{"key":["o","b","r","h"],"verifiedAt":"v"}])",
       "missing field `addr` at line 1 column 97"},
      {R"([[["o","b","r","h"],"a"]])",
       "invalid length 2, expected struct CachedAddrEntry with 3 elements at line 1 column 24"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = cached_addr_entry_list_from_json(c.text);
    // A success maps to "ok", so every case can be compared as one string.
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace hub_core::model
