/*
 * Tests the writer's output byte for byte. The checks cover string escaping, the eight-byte plain
 * scan with a special byte at every position, and double formatting at the edges of the fixed
 * range. They also cover integer limits and compact objects with sorted keys. Lists and
 * ObjectWriter are shown appending to one shared buffer. The long-text test also parses each
 * written string back and writes it again, expecting identical bytes.
 */
#include "hub-core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::json {
namespace {

TEST(Writer, StringEscaping) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // '/' and 0x7F are not escaped; non-ASCII UTF-8 stays as its own bytes.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"محمد é 😀", "\"محمد é 😀\""},
      {"a\"b\\c\nd\te\x1f", R"("a\"b\\c\nd\te\u001f")"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Texts are scanned eight bytes at a time while they are plain: a byte that
// must be escaped, or read as more than itself, is found at every position of
// a long run, the run's last word and its short tail included.
TEST(Writer, SpecialBytesAtEveryPositionOfLongText) {
  struct Special {
    std::string_view raw;
    std::string_view written;
  };
  const Special specials[] = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {"\n", R"(\n)"},  {std::string_view("\0", 1), R"(\u0000)"},
      {"\x1f", R"(\u001f)"}, {"\x7f", "\x7f"}, {"é", "é"}, {"😀", "😀"},
  };
  // The plain run is 30 bytes, three full eight-byte words and a six-byte tail. Moving the special
  // byte from 0 to 30 puts it in every slot of each word and of the tail.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + std::string(special.raw) + plain.substr(at);
      std::string out;
      write_json_string(out, text);
      EXPECT_EQ(out, "\"" + plain.substr(0, at) + std::string(special.written) + plain.substr(at) + "\"")
          << "at " << at;
      // Reading the written text back and writing it again must give the same bytes, so escapes
      // and plain bytes survive the reader too.
      auto back = parse_json(out);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(json_value_to_text(*back), out) << "at " << at;
    }
  }
}

TEST(Writer, Doubles) {
  struct Case {
    double in;
    std::string_view out;
  };
  // Boundary pairs show the switch between forms: 1e15 is the last fixed form and 1e16 the first
  // exponent form, and 0.00001 is fixed while 1e-6 is not. 0.1 + 0.2 shows that the digits are the
  // shortest that read back to the same double.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2, "2.0"},
      {1500, "1500.0"},
      {0.5, "0.5"},
      {12.5, "12.5"},
      {0.25, "0.25"},
      {-3.75, "-3.75"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1e20, "1e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-1e-7, "-1e-7"},
      {123456789012345.6, "123456789012345.6"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
  }
}

TEST(Writer, Integers) {
  std::string out;
  // The extreme integers show the full width fits the writers' buffers.
  write_i64(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  write_u64(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  write_u64(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

TEST(Writer, ValuesAreCompactWithSortedKeys) {
  Object inner;
  inner.insert_or_assign("b", Value(1));
  inner.insert_or_assign("a", Value(-1));
  inner.insert_or_assign("B", Value(2.0));
  // A NaN becomes null when the Value is built, before any writing.
  inner.insert_or_assign("ab", Value(std::nan("")));
  Object outer;
  outer.insert_or_assign("z",
                         Value(Array{Value(), Value(true), Value("x\n"), Value(Array{}), Value(Object{})}));
  outer.insert_or_assign("o", Value(std::move(inner)));
  // "B" (0x42) sorts before "a" (0x61); nested arrays and objects are written with no blanks.
  EXPECT_EQ(json_value_to_text(Value(std::move(outer))),
            R"({"o":{"B":2.0,"a":-1,"ab":null,"b":1},"z":[null,true,"x\n",[],{}]})");
  EXPECT_EQ(json_value_to_text(Value(Object{})), "{}");
  EXPECT_EQ(json_value_to_text(Value(Array{})), "[]");
}

TEST(Writer, ListsAndObjectWriter) {
  std::string out;
  write_string_list(out, {});
  write_string_list(out, {"a", "\""});
  write_json_value_list(out, {Value(1), Value("b")});
  // Everything appends to the same buffer with nothing between top-level pieces, so the lists and
  // the object run together.
  ObjectWriter w(out);
  w.key("k");
  write_bool(out, false);
  w.key("n");
  write_null(out);
  w.close();
  EXPECT_EQ(out, R"([]["a","\""][1,"b"]{"k":false,"n":null})");
}

}  // namespace
}  // namespace hub_core::json
