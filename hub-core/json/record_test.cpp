/*
 * Checks the record engine against fixed message texts on both read paths. Each case is read once
 * from text with record_from_json_text and once from a parse_json value with from_value, and the
 * two results are compared. Small test records cover every presence, write rule and member kind. A
 * self-nesting record measures the depth budget, and printer.hpp's summary supplies an
 * enumeration. The tables pin messages and text-path columns word for word, so any changed message
 * shows up here.
 */
#include "hub-core/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/model/printer.hpp"

namespace hub_core::json {
namespace {

// Nested inside Sample. Its u8 level gives a range error, and because level is defaulted the array
// form ["n"] reads.
struct Inner {
  std::string name;
  std::uint8_t level = 0;
  bool operator==(const Inner&) const = default;
};

// Eleven members, one per presence, write rule and member kind. The array form therefore needs 11
// elements, and short arrays report against that count.
struct Sample {
  std::string req;
  std::optional<std::string> opt;
  std::int64_t def = 0;
  std::vector<std::string> list;
  std::optional<bool> odn;
  std::optional<std::int64_t> omitted;
  std::vector<std::int64_t> tags;
  Inner inner;
  std::vector<Inner> inners;
  double f = 0;
  Value any;
  bool operator==(const Sample&) const = default;
};

// Holds itself through a list, so each level of nesting costs a record and a list on the text
// path. Its enumeration adds one-key map objects.
struct Tree {
  std::vector<Tree> kids;
  std::optional<model::PrinterRoute> route;
  bool operator==(const Tree&) const = default;
};

// A single Value member, so any JSON under "v" is read as is and its raw array depth can be
// measured.
struct Holder {
  Value v;
};

}  // namespace

template <>
struct RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{required("name", &Inner::name), defaulted("level", &Inner::level)};
};

// The declared order fixes the array form. Index 7 is inner, the first required key after req,
// which is why ["r",null] reports invalid length 7.
template <>
struct RecordTraits<Sample> {
  using R = Sample;
  static constexpr std::string_view name = "Sample";
  // def falls back to 7, and f falls back to 0.5 and is left out when NaN. omitted is left out
  // when none, and tags when empty; the other keys are always written.
  static constexpr auto fields = std::tuple{
      required("req", &R::req),
      optional("opt", &R::opt),
      defaulted("def", &R::def, 7),
      defaulted("list", &R::list),
      optional_defaulted_none("odn", &R::odn),
      optional_defaulted_none("omitted", &R::omitted, omit_none),
      defaulted("tags", &R::tags, omit_empty),
      required("inner", &R::inner),
      defaulted("inners", &R::inners),
      defaulted(
          "f", &R::f, 0.5, +[](const double& f) { return std::isnan(f); }),
      defaulted("any", &R::any),
  };
};

template <>
struct RecordTraits<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields =
      std::tuple{defaulted("kids", &Tree::kids), optional_defaulted_none("route", &Tree::route)};
};

template <>
struct RecordTraits<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::tuple{required("v", &Holder::v)};
};

namespace {

// The result as one string: "ok", or the error with its line and column when positioned.
template <class T>
std::string on_text(std::string_view text) {
  auto r = record_from_json_text<T>(text);
  return r ? "ok" : r.error().text();
}

// Parse failures carry a "parse: " prefix so a table row can tell them from record failures. The
// parsed value is moved into from_value, which consumes it.
template <class T>
std::string on_value(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return "parse: " + v.error().text();
  auto r = from_value<T>(std::move(*v));
  return r ? "ok" : r.error().text();
}

// Each number class against each width, on both paths.
TEST(RecordEngine, NumberClassesAgainstWidths) {
  // The expected message for each width; "ok" means the read succeeded.
  struct Case {
    std::string_view in;
    std::string_view u8, i32, u32, i64, f64;
  };
  // Rows cross each width boundary. 18446744073709551616 is past u64, so it comes back as the
  // double 1.8446744073709552e+19 and only f64 takes it. -0 and 1e2 count as floating point even
  // though their values are integral.
  const Case cases[] = {
      {"255", "ok", "ok", "ok", "ok", "ok"},
      {"256", "invalid value: integer `256`, expected u8", "ok", "ok", "ok", "ok"},
      {"-1", "invalid value: integer `-1`, expected u8", "ok", "invalid value: integer `-1`, expected u32",
       "ok", "ok"},
      {"8.0", "invalid type: floating point `8.0`, expected u8",
       "invalid type: floating point `8.0`, expected i32", "invalid type: floating point `8.0`, expected u32",
       "invalid type: floating point `8.0`, expected i64", "ok"},
      {"2147483647", "invalid value: integer `2147483647`, expected u8", "ok", "ok", "ok", "ok"},
      {"2147483648", "invalid value: integer `2147483648`, expected u8",
       "invalid value: integer `2147483648`, expected i32", "ok", "ok", "ok"},
      {"-2147483648", "invalid value: integer `-2147483648`, expected u8", "ok",
       "invalid value: integer `-2147483648`, expected u32", "ok", "ok"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u8",
       "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected u32", "ok", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected i32",
       "invalid value: integer `4294967296`, expected u32", "ok", "ok"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u8",
       "invalid value: integer `9223372036854775808`, expected i32",
       "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected i64", "ok"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8",
       "invalid value: integer `-9223372036854775808`, expected i32",
       "invalid value: integer `-9223372036854775808`, expected u32", "ok", "ok"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8",
       "invalid value: integer `18446744073709551615`, expected i32",
       "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected i64", "ok"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u8",
       "invalid type: floating point `1.8446744073709552e+19`, expected i32",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64", "ok"},
      {"-0", "invalid type: floating point `-0.0`, expected u8",
       "invalid type: floating point `-0.0`, expected i32",
       "invalid type: floating point `-0.0`, expected u32",
       "invalid type: floating point `-0.0`, expected i64", "ok"},
      {"1e2", "invalid type: floating point `100.0`, expected u8",
       "invalid type: floating point `100.0`, expected i32",
       "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected i64", "ok"},
      {R"("100")", R"(invalid type: string "100", expected u8)",
       R"(invalid type: string "100", expected i32)", R"(invalid type: string "100", expected u32)",
       R"(invalid type: string "100", expected i64)", R"(invalid type: string "100", expected f64)"},
      {"true", "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected f64"},
      {"null", "invalid type: null, expected u8", "invalid type: null, expected i32",
       "invalid type: null, expected u32", "invalid type: null, expected i64",
       "invalid type: null, expected f64"},
      {"[1]", "invalid type: sequence, expected u8", "invalid type: sequence, expected i32",
       "invalid type: sequence, expected u32", "invalid type: sequence, expected i64",
       "invalid type: sequence, expected f64"},
  };
  // Compares the bare message, not the position, so both paths must give the same text. When both
  // succeed, their values must also match.
  const auto check = [](auto type, std::string_view in, std::string_view want) {
    using T = decltype(type);
    auto t = record_from_json_text<T>(in);
    auto v = from_value<T>(*parse_json(in));
    EXPECT_EQ(t ? "ok" : t.error().message, want) << in;
    EXPECT_EQ(v ? "ok" : v.error().message, want) << in;
    if (t && v) {
      EXPECT_EQ(*t, *v) << in;
    }
  };
  for (const auto& c : cases) {
    check(std::uint8_t{}, c.in, c.u8);
    check(std::int32_t{}, c.in, c.i32);
    check(std::uint32_t{}, c.in, c.u32);
    check(std::int64_t{}, c.in, c.i64);
    check(double{}, c.in, c.f64);
  }
  // Exact values at the edges: integer text read into f64, the i64 minimum and the u8 maximum.
  EXPECT_EQ(*record_from_json_text<double>("2"), 2.0);
  EXPECT_EQ(*record_from_json_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*record_from_json_text<std::uint8_t>("255"), 255);
  // Positions on the text path: just after the number or string.
  EXPECT_EQ(on_text<std::uint8_t>(" 256"), "invalid value: integer `256`, expected u8 at line 1 column 4");
  // A string is read before it is refused, so the column lands past its closing quote. A sequence
  // is refused unread, so its column stays before it.
  EXPECT_EQ(on_text<std::uint8_t>("\"a\""), "invalid type: string \"a\", expected u8 at line 1 column 3");
  EXPECT_EQ(on_text<std::uint8_t>(" [1]"), "invalid type: sequence, expected u8 at line 1 column 1");
}

// Each presence meets absent keys, nulls, short and long arrays and malformed text, with the
// expected text-path and value-path messages side by side.
TEST(RecordEngine, Presences) {
  struct Case {
    std::string text;
    std::string on_text;
    std::string on_value;
  };
  // Missing-field and short-array errors are raised after the closing bracket is passed:
  // {"inner":{"name":"n"}} is 22 bytes long and reports column 22. The paths differ in two places.
  // Extra array elements are trailing characters in text but "expected fewer elements" on values.
  // A repeated key is refused in text, while the value path keeps the last one and only misses
  // inner. Undeclared keys may repeat because they are skipped, not marked.
  const Case cases[] = {
      {R"({"inner":{"name":"n"}})", "missing field `req` at line 1 column 22", "missing field `req`"},
      {R"({"req":"r"})", "missing field `inner` at line 1 column 11", "missing field `inner`"},
      {R"({"req":"r","inner":["n"]})", "ok", "ok"},
      {R"({"req":"r","inner":[]})",
       "invalid length 0, expected struct Inner with 2 elements at line 1 column 21",
       "invalid length 0, expected struct Inner with 2 elements"},
      {R"({"req":"r","inner":["n",1,2]})", "trailing characters at line 1 column 27",
       "invalid length 3, expected fewer elements in array"},
      {R"({"req":"r","inner":{"name":"n","level":300}})",
       "invalid value: integer `300`, expected u8 at line 1 column 42",
       "invalid value: integer `300`, expected u8"},
      {R"({"def":null})", "invalid type: null, expected i64 at line 1 column 11",
       "invalid type: null, expected i64"},
      {R"({"list":null})", "invalid type: null, expected a sequence at line 1 column 12",
       "invalid type: null, expected a sequence"},
      {R"({"list":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10",
       "invalid type: integer `1`, expected a string"},
      {R"({"list":["a",]})", "trailing comma at line 1 column 14",
       "parse: trailing comma at line 1 column 14"},
      {R"({"list":["a" "b"]})", "expected `,` or `]` at line 1 column 14",
       "parse: expected `,` or `]` at line 1 column 14"},
      {R"({"list":["a")", "EOF while parsing a list at line 1 column 12",
       "parse: EOF while parsing a list at line 1 column 12"},
      {R"({"inners":[{"name":1}]})", "invalid type: integer `1`, expected a string at line 1 column 20",
       "invalid type: integer `1`, expected a string"},
      {R"({"odn":null,"opt":null,"req":"r","inner":["n"],"f":3})", "ok", "ok"},
      {R"({"req":"r","req":"s"})", "duplicate field `req` at line 1 column 16", "missing field `inner`"},
      {R"({"req":"r","r\u0065q":"s"})", "duplicate field `req` at line 1 column 21", "missing field `inner`"},
      {R"({"req":"r","x":1,"x":2,"inner":["n"]})", "ok", "ok"},
      {R"({"req":"r","inner":["n"]} ,)", "trailing characters at line 1 column 27",
       "parse: trailing characters at line 1 column 27"},
      {R"({"req":"r","inner":["n"],})", "trailing comma at line 1 column 26",
       "parse: trailing comma at line 1 column 26"},
      {R"({"req":"r" "inner":["n"]})", "expected `,` or `}` at line 1 column 12",
       "parse: expected `,` or `}` at line 1 column 12"},
      {R"({"req":"r","inner":["n"])", "EOF while parsing an object at line 1 column 24",
       "parse: EOF while parsing an object at line 1 column 24"},
      {R"({"req")", "EOF while parsing an object at line 1 column 6",
       "parse: EOF while parsing an object at line 1 column 6"},
      {R"({"req"x)", "expected `:` at line 1 column 7", "parse: expected `:` at line 1 column 7"},
      {R"({"req":"r","inner":["n"],"x":[1,{"y":tru]})", "expected ident at line 1 column 41",
       "parse: expected ident at line 1 column 41"},
      {R"(["r",null])", "invalid length 7, expected struct Sample with 11 elements at line 1 column 10",
       "invalid length 7, expected struct Sample with 11 elements"},
      {R"(["r",null,1,[],null,null,[],["n"]])", "ok", "ok"},
      {R"(["r"])", "invalid length 1, expected struct Sample with 11 elements at line 1 column 5",
       "invalid length 1, expected struct Sample with 11 elements"},
      {R"(["r",null,null])", "invalid type: null, expected i64 at line 1 column 14",
       "invalid type: null, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_text<Sample>(c.text), c.on_text) << c.text;
    EXPECT_EQ(on_value<Sample>(c.text), c.on_value) << c.text;
  }
  // Absent keys take their defaults on both paths, and the paths agree.
  const std::string text = R"({"req":"r","inner":{"name":"n"}})";
  // Absent keys: def and f take their declared fallbacks 7 and 0.5, opt is none and any is null.
  // The value path must build an equal record.
  auto t = record_from_json_text<Sample>(text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->def, 7);
  EXPECT_EQ(t->f, 0.5);
  EXPECT_EQ(t->opt, std::nullopt);
  EXPECT_TRUE(t->any.is_null());
  EXPECT_EQ(*from_value<Sample>(*parse_json(text)), *t);
  // The value path reads the last of repeated keys.
  EXPECT_EQ(from_value<Sample>(*parse_json(R"({"req":"r","r\u0065q":"s","inner":["n"]})"))->req, "s");
}

// Both writers leave out the same keys. With f NaN, omitted none and tags empty, those three keys
// vanish from both the text and the value. to_value's text comes out with its keys sorted.
TEST(RecordEngine, WriteRulesAgreeOnBothPaths) {
  Sample s;
  s.req = "r";
  s.inner.name = "n\u0001";
  s.f = std::nan("");
  s.any = Value(Array{Value(1), Value("x")});
  EXPECT_EQ(to_json_text(s),
            R"({"req":"r","opt":null,"def":0,"list":[],"odn":null,"inner":{"name":"n\u0001","level":0},)"
            R"("inners":[],"any":[1,"x"]})");
  EXPECT_EQ(json_value_to_text(to_value(s)),
            R"({"any":[1,"x"],"def":0,"inner":{"level":0,"name":"n\u0001"},"inners":[],"list":[],"odn":null,)"
            R"("opt":null,"req":"r"})");
  // Filling the omitted keys brings them back in declared order, and f's integral 2 is written as
  // 2.0. The text then round-trips through parse_json, the text reader and the value reader.
  s.omitted = -3;
  s.tags = {1, 2};
  s.f = 2;
  s.odn = true;
  const std::string text = to_json_text(s);
  EXPECT_EQ(text, R"({"req":"r","opt":null,"def":0,"list":[],"odn":true,"omitted":-3,"tags":[1,2],)"
                  R"("inner":{"name":"n\u0001","level":0},"inners":[],"f":2.0,"any":[1,"x"]})");
  EXPECT_EQ(*parse_json(text), to_value(s));
  EXPECT_EQ(*record_from_json_text<Sample>(text), s);
  EXPECT_EQ(*from_value<Sample>(to_value(s)), s);
}

// Only containers being read into declared members count against the nesting budget. Values under
// undeclared keys are skipped without it.
TEST(RecordEngine, NestingBudgetCountsDeclaredContainersOnly) {
  const auto holder = [](int arrays) {
    return "{\"v\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // 126 arrays under the Value key read, and 127 fail. Column 132 is the 127th '[' after the five
  // bytes of {"v":.
  EXPECT_EQ(on_text<Holder>(holder(126)), "ok");
  EXPECT_EQ(on_text<Holder>(holder(127)), "recursion limit exceeded at line 1 column 132");
  // Records, lists and one-key enumeration objects each take a level.
  const auto tree = [](int levels) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += R"({"kids":[)";
    t += R"({"route":{"hub":null}})";
    for (int i = 0; i < levels; ++i) t += "]}";
    return t;
  };
  // Each level is a record plus a list, with the route map at the bottom; 62 levels fit and 63
  // exceed the budget.
  EXPECT_EQ(on_text<Tree>(tree(62)), "ok");
  EXPECT_EQ(on_text<Tree>(tree(63)).substr(0, 24), "recursion limit exceeded");
  // Values under undeclared keys are skipped at any depth.
  for (int depth : {500, 100000}) {
    const std::string deep = R"({"x":)" + std::string(depth, '[') + R"({"a":[1,2.5e3,"s",true,null]})" +
                             std::string(depth, ']') + "}";
    // Even 100000 levels under "x" read, because skipped values are not charged against the
    // budget.
    EXPECT_EQ(on_text<Tree>(deep), "ok") << depth;
  }
}

TEST(RecordEngine, MessagesEscapeControlCharacters) {
  // A text full of escapes, including control characters, reads without error.
  EXPECT_EQ(on_text<Inner>(R"({"name":"a\u0001\n\"b"})").substr(0, 9), "ok");
  EXPECT_EQ(on_text<Inner>(R"({"name":"x","level":"a\u0001\u001b\t"})"),
            R"(invalid type: string "a\u0001\u001b\t", expected u8 at line 1 column 37)");
  EXPECT_EQ(on_text<model::PrinterSummary>(R"({"route":"h\u0000\nb\"\\"})"),
            R"(unknown variant `h\u0000\nb"\`, expected `hub` or `direct` at line 1 column 25)");
  // The value path reaches the same message through the map form of the enumeration, whose single
  // key is the variant.
  EXPECT_EQ(on_value<model::PrinterSummary>(R"({"route":{"h\rb":null}})"),
            R"(unknown variant `h\rb`, expected `hub` or `direct`)");
}

}  // namespace
}  // namespace hub_core::json
