/*
 * Tests Value and Object on their own, with parse_json and json_value_to_text as helpers. The
 * checks cover byte-ordered unique keys from both insert_or_assign and from_entries, and how each
 * C++ argument type picks a number form. They also show that copies are deep, and give the message
 * texts found_text builds. The last test shows that json_flag_is_true accepts only a boolean true
 * under an exactly matching key.
 */
#include "hub-core/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"

namespace hub_core::json {
namespace {

TEST(Value, ObjectsKeepOneEntryPerKeyInByteOrder) {
  Object o;
  // "a" is inserted twice, so 6 keys remain. Byte order puts "" first and "B" (0x42) before "a"
  // (0x61). "é" sorts last because its first byte is 0xC3.
  for (const char* k : {"b", "a", "B", "ab", "", "é", "a"}) o.insert_or_assign(k, Value(k));
  std::string keys;
  for (const auto& e : o) keys += "[" + e.key + "]";
  EXPECT_EQ(keys, "[][B][a][ab][b][é]");
  EXPECT_EQ(o.size(), 6u);
  ASSERT_NE(o.find("ab"), nullptr);
  EXPECT_EQ(o.find("ab")->as_string(), "ab");
  EXPECT_EQ(o.find("c"), nullptr);

  // Out of order with "k" twice; from_entries keeps the later k = 3.
  std::vector<Object::Entry> entries;
  entries.push_back({"k", Value(1)});
  entries.push_back({"a", Value(2)});
  entries.push_back({"k", Value(3)});
  const Object from = Object::from_entries(std::move(entries));
  EXPECT_EQ(json_value_to_text(Value(from)), R"({"a":2,"k":3})");
}

TEST(Value, NumberFormsFollowTheirSource) {
  EXPECT_TRUE(Value(5).is_u64());
  // A signed type still gives u64 when the value is not negative; only negatives are stored as
  // i64.
  EXPECT_TRUE(Value(std::int64_t{5}).is_u64());
  EXPECT_TRUE(Value(-5).is_i64());
  EXPECT_TRUE(Value(std::uint8_t{7}).is_u64());
  EXPECT_TRUE(Value(2.0).is_double());
  EXPECT_TRUE(Value(std::nan("")).is_null());
  EXPECT_TRUE(Value(INFINITY).is_null());
  EXPECT_TRUE(Value(true).is_bool());
  EXPECT_TRUE(Value("text").is_string());
  EXPECT_EQ(Value(-1).to_double(), -1.0);
}

TEST(Value, CopiesAreDeep) {
  Value original = *parse_json(R"({"a":[1,{"b":"c"}],"d":-0.0,"e":18446744073709551615})");
  Value copy = original;
  // The change reaches two levels into the copy; the original's text staying the same shows no
  // nested array or object is shared.
  copy.as_object().find("a")->as_array()[1].as_object().insert_or_assign("b", Value("changed"));
  EXPECT_EQ(json_value_to_text(original), R"({"a":[1,{"b":"c"}],"d":-0.0,"e":18446744073709551615})");
  EXPECT_NE(copy, original);
  EXPECT_TRUE(copy.as_object().find("e")->is_u64());
}

TEST(Value, FoundTexts) {
  EXPECT_EQ(found_text(Value()), "null");
  EXPECT_EQ(found_text(Value(false)), "boolean `false`");
  EXPECT_EQ(found_text(Value(-7)), "integer `-7`");
  EXPECT_EQ(found_text(Value(8.0)), "floating point `8.0`");
  EXPECT_EQ(found_text(Value("a\"\\\t\n\r\x01")), R"(string "a\"\\\t\n\r\u0001")");
  EXPECT_EQ(found_text(Value(Array{})), "sequence");
  EXPECT_EQ(found_text(Value(Object{})), "map");
}

TEST(Value, FlagIsTrueOnlyForTheBooleanTrue) {
  const Value body = *parse_json(
      R"({"queueOnly":true,"isRetry":false,"a":"true","b":1,"c":null,"QueueFlag":true,"d":[true],"e":{}})");
  const Object& o = body.as_object();
  EXPECT_TRUE(json_flag_is_true(o, "queueOnly"));
  // Case variants of the key and every non-boolean kind, true inside an array included, all give
  // false.
  for (const char* key : {"isRetry", "a", "b", "c", "queueonly", "QueueOnly", "d", "e", "missing"}) {
    EXPECT_FALSE(json_flag_is_true(o, key)) << key;
  }
}

}  // namespace
}  // namespace hub_core::json
