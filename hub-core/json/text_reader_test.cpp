/*
 * Tests the JSON text reader, mostly through parse_json and partly through a TextReader used
 * directly. Inputs are paired with the exact message and line/column an error gives, or with the
 * compact text a success writes back through json_value_to_text. One group covers raw bytes inside
 * strings, one covers syntax errors, one covers parsed values and number forms. Two more cover the
 * nesting budget and skip_value, which parses to any depth without spending that budget.
 */
#include "hub-core/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "hub-core/json/writer.hpp"

namespace hub_core::json {
namespace {

// Turns either outcome into one string, so a single table column can hold both expected texts and
// errors: success gives the writer's compact text, failure gives the error text with its position.
std::string parse_result(std::string_view text) {
  auto v = parse_json(text);
  return v ? json_value_to_text(*v) : v.error().text();
}

// A raw control character, a stray byte or a quote inside a long plain run
// is seen where it stands.
TEST(TextReader, RawBytesAtEveryPositionOfLongString) {
  // The 30-byte run with `at` going from 0 to 30 puts the bad byte before the first letter,
  // between every pair, and after the last.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const std::string head = "\"" + plain.substr(0, at);
    // The head is the opening quote plus `at` bytes, so the bad byte sits at offset head.size(),
    // and an error at a byte is reported just after it; at = 0 puts the byte at offset 1 and gives
    // column 2, as in the table's "\"\xff\"" case.
    const std::string column = std::to_string(head.size() + 1);
    auto control = parse_json(head + "\x01" + plain.substr(at) + "\"");
    ASSERT_FALSE(control);
    EXPECT_EQ(control.error().text(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    auto stray = parse_json(head + "\xff" + plain.substr(at) + "\"");
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().text(), "invalid unicode code point at line 1 column " + column);
    // With at = 30 the inserted quote closes the string and the final quote becomes the trailing
    // byte, at offset 32, so column 33.
    auto early_end = parse_json(head + "\"" + plain.substr(at) + "\"");
    ASSERT_FALSE(early_end);
    // The string ends at the quote; what follows is the first byte after it.
    EXPECT_EQ(early_end.error().text(), "trailing characters at line 1 column " + std::to_string(head.size() + 2));
  }
}

// Syntax messages with their positions.
TEST(TextReader, SyntaxErrorsAndPositions) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n", "EOF while parsing a value at line 2 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2})", "key must be a string at line 1 column 8"},
      {R"(["\q"])", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},  // a surrogate in UTF-8
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[\n1,\n\n2 x", "expected `,` or `]` at line 4 column 3"},
  };
  // The input is streamed after each failure so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(parse_result(c.in), c.out) << c.in;
}

// Round trips through the writer show several things. Keys come out sorted. A repeated key keeps
// its last value, even when one spelling is an escape. 18446744073709551616, one past the u64
// maximum, and -9223372036854775809, one below the i64 minimum, become doubles. 2e-324 rounds to
// 0.0 while 4.9e-324 reaches the smallest denormal, written 5e-324. 0e99999 is zero, not out of
// range.
TEST(TextReader, ValuesParse) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2,"b":[],"a":3})", R"({"a":3,"b":[]})"},
      {R"({"\u0061":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"(["\/\u00e9\ud83d\ude00\n"])", "[\"/é😀\\n\"]"},
      {"[1.50,1e2,-0,0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-"
       "9223372036854775809]",
       "[1.5,100.0,-0.0,0,-1,18446744073709551615,1.8446744073709552e+19,-9223372036854775808,-9."
       "223372036854776e+18]"},
      {"[1e-400,-1e-400,2e-324,4.9e-324,0e99999]", "[0.0,-0.0,0.0,5e-324,0.0]"},
      {" [ true , false , null ] ", "[true,false,null]"},
      {R"({"":{"":""}})", R"({"":{"":""}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_result(c.in), c.out) << c.in;
}

// Only integers without fraction or exponent stay integers: 8.0 and 1e2 are doubles although
// whole, and -0 is a double so its sign bit can survive.
TEST(TextReader, NumberForms) {
  auto v = parse_json("[0,255,-1,8.0,-0,1e2]");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_TRUE(a[0].is_u64());
  EXPECT_TRUE(a[1].is_u64());
  EXPECT_TRUE(a[2].is_i64());
  EXPECT_TRUE(a[3].is_double());
  EXPECT_TRUE(a[4].is_double());
  EXPECT_TRUE(std::signbit(a[4].as_double()));
  EXPECT_TRUE(a[5].is_double());
}

// The budget of 128 fails when one unit is left, so 127 brackets open at once parse. The 128th '['
// is at offset 127 and is reported just after itself, at column 128.
TEST(TextReader, NestingBudget) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json(nested(127)));
  EXPECT_EQ(parse_result(nested(128)), "recursion limit exceeded at line 1 column 128");
}

// Depth 100000 is far beyond the nesting budget; success plus the '1' left at the position shows
// skip_value stops right after the value it skipped.
TEST(TextReader, SkipsAnyDepthWithoutBudget) {
  for (int depth : {500, 100000}) {
    std::string text = std::string(depth, '[') + "{\"a\":\"\\u00e9\"}" + std::string(depth, ']') + " 1";
    TextReader reader(text);
    ASSERT_TRUE(reader.skip_value()) << depth;
    reader.skip_blanks();
    EXPECT_EQ(reader.peek(), '1');
    // One ']' short, so the skip runs out of input inside a list; message holds the text without
    // its position.
    std::string broken = std::string(depth, '[') + std::string(depth - 1, ']');
    TextReader bad(broken);
    auto s = bad.skip_value();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "EOF while parsing a list");
  }
  // The reader stops at the '}' after "nul", offset 16, and reports just after it: column 17.
  TextReader reader(R"({"a":[1,{"b":nul}]})");
  auto s = reader.skip_value();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "expected ident at line 1 column 17");
}

}  // namespace
}  // namespace hub_core::json
