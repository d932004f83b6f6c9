/*
 * Checks PrinterSummary's JSON reading and writing on two paths: the text path reads straight from
 * text and reports errors with a line and column, while the value path parses into a Value first
 * and reports record errors with no position. Table tests run each input through both paths and
 * compare the exact error text, including where the paths differ. Other tests pin both writers'
 * exact output and the key positions, and a seeded random round trip checks write-then-read on
 * each path.
 */
#include "hub-core/model/printer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hub-core/json/writer.hpp"

namespace hub_core::model {
namespace {

using json::Value;

// The thirteen required keys.
constexpr std::string_view kRequiredKeys =
    R"("id":"p1","route":"hub","businessId":"b1","branchId":"br1","name":"Front",)"
    R"("transport":"network_tcp","deviceAddress":"10.0.0.5:9100","printableDots":576,)"
    R"("profile":"epson_escpos","hasCashDrawer":true,"supportsArabicNative":false,"isDefault":true,"revision":3)";

// Adds `extra` after a comma; an empty `extra` adds nothing, so object_with("") has only the
// required keys and object_with(R"("kind":"label")") ends with ,"revision":3,"kind":"label"}.
std::string object_with(std::string_view extra) {
  std::string text = "{";
  text += kRequiredKeys;
  if (!extra.empty()) {
    text += ",";
    text += extra;
  }
  text += "}";
  return text;
}

// Reads through the text path and returns "ok" or the error text, which carries a line and column.
std::string text_error(std::string_view text) {
  auto r = json::record_from_json_text<PrinterSummary>(text);
  return r ? "ok" : r.error().text();
}

// A parse failure is prefixed with "parse: " so the tables can tell a syntax error, which never
// reaches the record reader, from a record error.
std::string value_error(std::string_view text) {
  auto v = json::parse_json(text);
  if (!v) return "parse: " + v.error().text();
  auto r = printer_summary_from_value(std::move(*v));
  return r ? "ok" : r.error().text();
}

// Absent optional keys read as none and the absent `kind` takes its default, the same on both
// paths.
TEST(PrinterSummary, RequiredKeysOnlyReadWithDefaults) {
  const std::string text = object_with("");
  for (int path = 0; path < 2; ++path) {
    auto r = path == 0 ? json::record_from_json_text<PrinterSummary>(text)
                       : printer_summary_from_value(*json::parse_json(text));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, "p1");
    EXPECT_EQ(r->hub_id, std::nullopt);
    EXPECT_EQ(r->kind, PrinterKind::Receipt);
    EXPECT_EQ(r->paper_width, std::nullopt);
    EXPECT_EQ(r->last_test_print_at, std::nullopt);
    EXPECT_EQ(r->compatibility_confirmed_at, std::nullopt);
    EXPECT_EQ(r->transport, PrinterTransportKind::NetworkTcp);
    EXPECT_EQ(r->printable_dots, 576u);
    EXPECT_EQ(r->revision, 3);
  }
}

// Text and value path side by side; "ok" means the read succeeds.
TEST(PrinterSummary, ReadCasesOnBothPaths) {
  struct Case {
    std::string text;
    std::string on_text;
    std::string on_value;
  };
  const std::string all = object_with("");
  std::string no_profile = all;
  // `part` must occur in `text`: std::string::replace throws std::out_of_range when find returns
  // npos.
  const auto without = [](std::string text, std::string_view part) {
    return text.replace(text.find(part), part.size(), "");
  };
  no_profile = without(no_profile, R"("profile":"epson_escpos",)");
  const std::string no_route_profile = without(no_profile, R"("route":"hub",)");
  // For one-line text this column is the text's length, the 1-based column of its last character,
  // where the text path reports missing keys and trailing characters.
  const auto at_end = [](const std::string& text) {
    return " at line 1 column " + std::to_string(text.size());
  };
  // Keys that differ from declared ones only in case, spelling or separators are skipped, not
  // rejected, so the only fault is the missing `id`.
  const std::string undeclared = R"({"ID":"a","Id":1,"paper_width":[{}],"printerName":null})";
  // Text errors point at the last character read ("null" at column 4, "{}" at 2, empty text at 0).
  // A missing-field error names the first absent required key in declared order on both paths, so
  // no_route_profile reports `route`. The value path never sees a duplicate, since parsing keeps
  // one of the keys, and fails later on a missing one. The escaped key reads as `id`, "-0" counts
  // as a float, 4294967296 and 9223372036854775808 are one past the u32 and i64 limits, and
  // strings and integers are never coerced.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0",
       "parse: EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1",
       "parse: EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {"\n{}", "missing field `id` at line 2 column 2", "missing field `id`"},
      {"[]", "invalid length 0, expected struct PrinterSummary with 18 elements at line 1 column 2",
       "invalid length 0, expected struct PrinterSummary with 18 elements"},
      {R"(["a",null,"hub"])",
       "invalid length 4, expected struct PrinterSummary with 18 elements at line 1 column 16",
       "invalid length 4, expected struct PrinterSummary with 18 elements"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14", "missing field `route`"},
      {R"({"hubId":null,"hubId":null})", "duplicate field `hubId` at line 1 column 21", "missing field `id`"},
      {undeclared, "missing field `id`" + at_end(undeclared), "missing field `id`"},
      {R"({"\u0069d":"a"})", "missing field `route` at line 1 column 15", "missing field `route`"},
      {no_profile, "missing field `profile`" + at_end(no_profile), "missing field `profile`"},
      {no_route_profile, "missing field `route`" + at_end(no_route_profile), "missing field `route`"},
      {R"({"printableDots":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19",
       "invalid value: integer `-1`, expected u32"},
      {R"({"printableDots":3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 20",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"printableDots":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 19",
       "invalid type: floating point `-0.0`, expected u32"},
      {R"({"printableDots":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"printableDots":"384"})", "invalid type: string \"384\", expected u32 at line 1 column 22",
       "invalid type: string \"384\", expected u32"},
      {R"({"revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"hasCashDrawer":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 23",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"hasCashDrawer":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":null})", "expected value at line 1 column 9", "invalid type: null, expected string or map"},
      {R"({"hubId":null})", "missing field `id` at line 1 column 14", "missing field `id`"},
      {R"({"hubId":nul})", "expected ident at line 1 column 13", "parse: expected ident at line 1 column 13"},
      {R"({"paperWidth":"90mm"})", "unknown variant `90mm`, expected `58mm` or `80mm` at line 1 column 20",
       "unknown variant `90mm`, expected `58mm` or `80mm`"},
      {"5", "invalid type: integer `5`, expected struct PrinterSummary at line 1 column 1",
       "invalid type: integer `5`, expected struct PrinterSummary"},
      {"null", "invalid type: null, expected struct PrinterSummary at line 1 column 4",
       "invalid type: null, expected struct PrinterSummary"},
      // Several faults: text order on the text path, key byte order on the value path.
      {R"({"printableDots":-1,"isDefault":3})",
       "invalid value: integer `-1`, expected u32 at line 1 column 19",
       "invalid type: integer `3`, expected a boolean"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {all + "\n  \t", "ok", "ok"},
      {all + " x", "trailing characters" + at_end(all + " x"),
       "parse: trailing characters" + at_end(all + " x")},
      {object_with(R"("kind":"label","paperWidth":null)"), "ok", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.on_text) << c.text;
    EXPECT_EQ(value_error(c.text), c.on_value) << c.text;
  }
}

// The array form takes the 18 values in declared order, with null reading as none for hubId and
// paperWidth and whitespace allowed around elements; both readers must give equal records.
TEST(PrinterSummary, ArrayForm) {
  const std::string full =
      R"(["p1",null,"direct","label","b1","br1","Front","windows_spooler","Till 1",null,384,)"
      R"("xp_tspl_203",false,true,false,-5,null,null)";
  for (const std::string& text : {full + "]", "\n" + full + " ]"}) {
    auto r = json::record_from_json_text<PrinterSummary>(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->route, PrinterRoute::Direct);
    EXPECT_EQ(r->kind, PrinterKind::Label);
    EXPECT_EQ(r->hub_id, std::nullopt);
    EXPECT_EQ(r->paper_width, std::nullopt);
    EXPECT_EQ(r->revision, -5);
    auto v = printer_summary_from_value(*json::parse_json(text));
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, *r);
  }
  struct Case {
    std::string text;
    std::string on_text;
    std::string on_value;
  };
  // Dropping the last element fails: compatibilityConfirmedAt, declared with json::optional, must
  // be present as an element even though it may be null, whereas a defaulted key like paperWidth
  // in `nine` may be left off.
  const std::string seventeen = full.substr(0, full.rfind(',')) + "]";
  // Nine elements end after deviceAddress; position 9, paperWidth, takes none and position 10,
  // printableDots, is required, so the reported length is 10. The length counts defaulted
  // positions filled before the first absent required one, as ["a",null,"hub"] gives 4 with `kind`
  // defaulted at 3.
  const std::string nine = R"(["p1",null,"hub","receipt","b","br","n","network_tcp","a"])";
  const auto column = [](std::size_t c) { return " at line 1 column " + std::to_string(c); };
  // Both paths stop at the first fault in array order, before the nineteenth element or the later
  // bad values are noticed; find("-1") + 2 turns the 0-based index of '-' into the 1-based column
  // of '1'.
  const std::string bad_dots =
      R"(["p1",null,"hub","receipt","b","br","n","network_tcp","a",null,-1,"x",1,1,1,1,null,null,1])";
  // An extra element is "trailing characters" on the text path, at the `1` (column full.size() +
  // 2) after the 18 elements are read, but an explicit over-length on the value path; both comma
  // faults are syntax errors on both paths.
  const Case cases[] = {
      {seventeen,
       "invalid length 17, expected struct PrinterSummary with 18 elements" + column(seventeen.size()),
       "invalid length 17, expected struct PrinterSummary with 18 elements"},
      {nine, "invalid length 10, expected struct PrinterSummary with 18 elements" + column(nine.size()),
       "invalid length 10, expected struct PrinterSummary with 18 elements"},
      {full + ",1]", "trailing characters" + column(full.size() + 2),
       "invalid length 19, expected fewer elements in array"},
      {full + ",]", "trailing comma" + column(full.size() + 2),
       "parse: trailing comma" + column(full.size() + 2)},
      {bad_dots, "invalid value: integer `-1`, expected u32" + column(bad_dots.find("-1") + 2),
       "invalid value: integer `-1`, expected u32"},
      {R"(["p1" "x"])", "expected `,` or `]` at line 1 column 7",
       "parse: expected `,` or `]` at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.on_text) << c.text;
    EXPECT_EQ(value_error(c.text), c.on_value) << c.text;
  }
}

// Each enumeration also reads from a one-key object whose key is the variant name and whose value
// is null, with spaces allowed inside, on both paths.
TEST(PrinterSummary, EnumerationsInOneKeyObjectForm) {
  const std::string text = object_with(R"("kind":{"label":null},"paperWidth":{ "58mm" : null })");
  std::string t = text;
  // 25 is the length of "transport":"network_tcp", so the whole pair is swapped for the object
  // form.
  t.replace(t.find(R"("transport":"network_tcp")"), 25, R"("transport":{"network_tcp":null})");
  auto r = json::record_from_json_text<PrinterSummary>(t);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->kind, PrinterKind::Label);
  EXPECT_EQ(r->paper_width, PaperWidth::Mm58);
  EXPECT_EQ(r->transport, PrinterTransportKind::NetworkTcp);
  auto v = printer_summary_from_value(*json::parse_json(t));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, *r);
}

// The text writer emits all 18 keys in declared order, with nones as null and defaults written
// out; the value writer holds the same keys, which json_value_to_text prints in byte order.
TEST(PrinterSummary, WritersGiveEveryKey) {
  PrinterSummary p;
  p.id = "p1";
  p.route = PrinterRoute::Direct;
  p.business_id = "b";
  p.branch_id = "br";
  p.name = "طابعة \"1\"";
  p.transport = PrinterTransportKind::NetworkTcp;
  p.device_address = "[::1]:9100";
  p.printable_dots = 576;
  p.profile = PrinterProfile::GenericEscpos;
  // Written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit
  // std::int64_t before the minus applies; the writer must give INT64_MIN exactly.
  p.revision = -9223372036854775807 - 1;
  const std::string text = json::to_json_text(p);
  EXPECT_EQ(
      text,
      R"({"id":"p1","hubId":null,"route":"direct","kind":"receipt","businessId":"b","branchId":"br",)"
      R"("name":"طابعة \"1\"","transport":"network_tcp","deviceAddress":"[::1]:9100","paperWidth":null,)"
      R"("printableDots":576,"profile":"generic_escpos","hasCashDrawer":false,"supportsArabicNative":false,)"
      R"("isDefault":false,"revision":-9223372036854775808,"lastTestPrintAt":null,"compatibilityConfirmedAt":null})");
  EXPECT_EQ(
      json::json_value_to_text(printer_summary_to_value(p)),
      R"({"branchId":"br","businessId":"b","compatibilityConfirmedAt":null,"deviceAddress":"[::1]:9100",)"
      R"("hasCashDrawer":false,"hubId":null,"id":"p1","isDefault":false,"kind":"receipt","lastTestPrintAt":null,)"
      R"("name":"طابعة \"1\"","paperWidth":null,"printableDots":576,"profile":"generic_escpos",)"
      R"("revision":-9223372036854775808,"route":"direct","supportsArabicNative":false,"transport":"network_tcp"})");
  auto back = json::record_from_json_text<PrinterSummary>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
}

// Each declared key maps to its position 0 to 17; the empty string, a case variant, a prefix or an
// extension of `id` gives the field count 18.
TEST(PrinterSummary, FieldIndex) {
  const char* keys[] = {"id",
                        "hubId",
                        "route",
                        "kind",
                        "businessId",
                        "branchId",
                        "name",
                        "transport",
                        "deviceAddress",
                        "paperWidth",
                        "printableDots",
                        "profile",
                        "hasCashDrawer",
                        "supportsArabicNative",
                        "isDefault",
                        "revision",
                        "lastTestPrintAt",
                        "compatibilityConfirmedAt"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(printer_summary_field_index(keys[i]), i);
  for (const char* other : {"", "Id", "ids", "paper_width", "printerName", "i"}) {
    EXPECT_EQ(printer_summary_field_index(other), 18u) << other;
  }
}

// Joins 0 to 11 pieces drawn from quotes, backslash, control bytes, DEL, multibyte UTF-8 and JSON
// delimiters, exercising the writers' escaping and the readers' unescaping.
std::string random_text(std::mt19937_64& rng) {
  static const std::vector<std::string> pieces = {"a",  "Z",  "0",      " ",    "\"",   "\\", "/",
                                                  "\n", "\t", "\x01",   "\x1f", "\x7f", "é",  "ب",
                                                  "ة",  "😀",  "\u200f", "{",    "]"};
  std::string s;
  const auto n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

// The order of rng() calls fixes which printer a seed gives; reordering a line changes every later
// printer even with the same seed.
PrinterSummary random_printer(std::mt19937_64& rng) {
  const auto maybe = [&](auto v) -> std::optional<decltype(v)> {
    if (rng() % 2) return v;
    return std::nullopt;
  };
  PrinterSummary p;
  p.id = random_text(rng);
  p.hub_id = maybe(random_text(rng));
  // Enumerations come from rng() % 2, or % 3 for profile, so only underlying values 0 and 1, or 0
  // to 2, are produced.
  p.route = static_cast<PrinterRoute>(rng() % 2);
  p.kind = static_cast<PrinterKind>(rng() % 2);
  p.business_id = random_text(rng);
  p.branch_id = random_text(rng);
  p.name = random_text(rng);
  p.transport = static_cast<PrinterTransportKind>(rng() % 2);
  p.device_address = random_text(rng);
  p.paper_width = maybe(static_cast<PaperWidth>(rng() % 2));
  // The u32 limits 0 and 4294967295 are drawn as often as common widths; rng() runs for the last
  // entry whether or not it is picked.
  const std::uint32_t dots[] = {0, 1, 384, 576, 4294967295u, static_cast<std::uint32_t>(rng())};
  p.printable_dots = dots[rng() % std::size(dots)];
  p.profile = static_cast<PrinterProfile>(rng() % 3);
  p.has_cash_drawer = rng() % 2;
  p.supports_arabic_native = rng() % 2;
  p.is_default = rng() % 2;
  const std::int64_t revisions[] = {0, -1, 1, INT64_MIN, INT64_MAX, static_cast<std::int64_t>(rng())};
  p.revision = revisions[rng() % std::size(revisions)];
  p.last_test_print_at = maybe(random_text(rng));
  p.compatibility_confirmed_at = maybe(random_text(rng));
  return p;
}

// The fixed seed gives the same 2000 printers each run, so a failure repeats.
TEST(PrinterSummary, RandomRoundTripOnBothPaths) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 2000; ++i) {
    const PrinterSummary p = random_printer(rng);
    const std::string text = json::to_json_text(p);
    auto from_text = json::record_from_json_text<PrinterSummary>(text);
    ASSERT_TRUE(from_text) << from_text.error().text() << "\n" << text;
    EXPECT_EQ(*from_text, p) << text;
    Value value = json::to_value(p);
    auto parsed = json::parse_json(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, value) << text;  // same keys and values on both writers
    // Moved only after the comparison above, since reading consumes the value.
    auto from_value = printer_summary_from_value(std::move(value));
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, p);
  }
}

}  // namespace
}  // namespace hub_core::model
