/*
 * Pins the JSON form of label payloads to fixed texts and expected error messages. The cases check
 * that writing and reading round trip, that keys may be absent or null, that records read from
 * arrays by position in declared field order, and that integer kinds and widths are enforced.
 * kEntry and kCalibration are key/value lists that the cases alter with `with`/`without` and
 * render as an object or an array. Each ReadCase holds an input text, the error expected from
 * reading that text including its position (or "ok"), and the same message without a position.
 */
#include "hub-core/model/labels.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::after;
using testing::at_column;
using testing::JsonFields;
using testing::ReadCase;

// Every LabelEntry key in declared order. The names are null and vatInclusive is true, so the
// object reads as entry("1234", "1011", 1250) with only vat_inclusive changed.
const JsonFields kEntry = {
    {"itemNameEn", "null"},           {"itemNameAr", "null"},          {"variantNameEn", "null"},
    {"variantNameAr", "null"},        {"unitNameEn", "null"},          {"unitNameAr", "null"},
    {"barcode", R"("1234")"},         {"encodedPattern", R"("1011")"}, {"vatInclusive", "true"},
    {"displayPricePiastres", "1250"},
};

const JsonFields kCalibration = {
    {"widthDots", "400"}, {"heightDots", "240"}, {"gapDots", "16"}, {"pageWidthDots", "832"}};

const std::string kCalibrationObject = kCalibration.object();

// Sets only the required strings and the price, so the six names stay nullopt and vat_inclusive
// stays false, matching an entry whose optional keys are null or absent.
LabelEntry entry(std::string barcode, std::string pattern, std::int64_t price) {
  LabelEntry e;
  e.barcode = std::move(barcode);
  e.encoded_pattern = std::move(pattern);
  e.display_price_piastres = price;
  return e;
}

// Covers edge values in one payload: a negative price, an empty unit name (distinct from null),
// non-ASCII UTF-8 names, a one-character barcode and pattern, and a row with no entries.
CatalogLabels full_labels() {
  LabelEntry named = entry("6221234567890", "10100110", -300);
  named.item_name_en = "Tea";
  named.item_name_ar = "شاي";
  named.variant_name_en = "Large";
  named.variant_name_ar = "كبير";
  named.unit_name_en = "";
  named.unit_name_ar = "علبة";
  named.vat_inclusive = true;
  CatalogLabels labels;
  labels.calibration_spec = {400, 240, 16, 832};
  labels.rows = {LabelRow{{named, entry("1", "1", 0)}}, LabelRow{}};
  return labels;
}

// The golden text shows declared key order, null written for absent names, and UTF-8 written as
// raw characters rather than escapes.
TEST(CatalogLabelsRecord, GoldenTextsAndRoundTrips) {
  testing::expect_round_trips(
      full_labels(),
      R"({"calibrationSpec":{"widthDots":400,"heightDots":240,"gapDots":16,"pageWidthDots":832},"rows":[)"
      R"({"entries":[{"itemNameEn":"Tea","itemNameAr":"شاي","variantNameEn":"Large","variantNameAr":"كبير",)"
      R"("unitNameEn":"","unitNameAr":"علبة","barcode":"6221234567890","encodedPattern":"10100110",)"
      R"("vatInclusive":true,"displayPricePiastres":-300},)"
      R"({"itemNameEn":null,"itemNameAr":null,"variantNameEn":null,"variantNameAr":null,"unitNameEn":null,)"
      R"("unitNameAr":null,"barcode":"1","encodedPattern":"1","vatInclusive":false,"displayPricePiastres":0}]},)"
      R"({"entries":[]}]})");
  // A default-constructed payload still writes all four calibration keys as zero, plus an empty
  // rows array.
  testing::expect_round_trips(
      CatalogLabels{}, R"({"calibrationSpec":{"widthDots":0,"heightDots":0,"gapDots":0,"pageWidthDots":0},)"
                       R"("rows":[]})");
  // Going through a json::Value sorts the keys alphabetically, unlike the direct writer above.
  EXPECT_EQ(
      json::json_value_to_text(label_entry_to_value(entry("", "", 0))),
      R"({"barcode":"","displayPricePiastres":0,"encodedPattern":"","itemNameAr":null,"itemNameEn":null,)"
      R"("unitNameAr":null,"unitNameEn":null,"variantNameAr":null,"variantNameEn":null,"vatInclusive":false})");
  EXPECT_EQ(json::json_value_to_text(label_calibration_to_value({400, 240, 16, 832})),
            R"({"gapDots":16,"heightDots":240,"pageWidthDots":832,"widthDots":400})");
}

TEST(CatalogLabelsRecord, EntryPresenceAndNulls) {
  // Only barcode, encodedPattern and displayPricePiastres are required: the missing names read as
  // none and the missing vatInclusive reads as false.
  testing::expect_reads_as(R"({"barcode":"1234","encodedPattern":"1011","displayPricePiastres":1250})",
                           entry("1234", "1011", 1250));
  LabelEntry vat = entry("1234", "1011", 1250);
  vat.vat_inclusive = true;
  testing::expect_reads_as(kEntry.object(), vat);
  // An explicit null for a name reads the same as the key being absent, and an empty barcode is
  // accepted.
  testing::expect_reads_as(kEntry.with("itemNameAr", "null").with("barcode", R"("")").object(), [&] {
    LabelEntry e = vat;
    e.barcode = "";
    return e;
  }());
  std::vector<ReadCase> cases;
  // bad expects the error positioned just after needle. missing expects it at the end of the text,
  // because an absent field is only noticed when the object closes.
  const auto bad = [&](const std::string& text, const std::string& needle, const std::string& message) {
    cases.push_back({text, message + after(text, needle), message});
  };
  const auto missing = [&](const std::string& text, const std::string& key) {
    const std::string message = "missing field `" + key + "`";
    cases.push_back({text, message + at_column(text.size()), message});
  };
  const std::string vat_null = kEntry.with("vatInclusive", "null").object();
  // vatInclusive is defaulted, not nullable, so null is a type error rather than the default.
  bad(vat_null, R"("vatInclusive":null)", "invalid type: null, expected a boolean");
  const std::string barcode_null = kEntry.with("barcode", "null").object();
  bad(barcode_null, R"("barcode":null)", "invalid type: null, expected a string");
  const std::string name_number = kEntry.with("itemNameEn", "5").object();
  bad(name_number, R"("itemNameEn":5)", "invalid type: integer `5`, expected a string");
  const std::string price_float = kEntry.with("displayPricePiastres", "1250.0").object();
  // 1250.0 is integral in value, but any number written as a float is rejected for the i64 price.
  // 1e3 is reported as floating point `1000.0`.
  bad(price_float, "1250.0", "invalid type: floating point `1250.0`, expected i64");
  const std::string price_exp = kEntry.with("displayPricePiastres", "1e3").object();
  bad(price_exp, "1e3", "invalid type: floating point `1000.0`, expected i64");
  const std::string price_big = kEntry.with("displayPricePiastres", "9223372036854775808").object();
  // 9223372036854775808 is 2^63, one above the i64 maximum, so it fails as an invalid value rather
  // than as a wrong type.
  bad(price_big, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64");
  missing(kEntry.without("encodedPattern").object(), "encodedPattern");
  // With both barcode and displayPricePiastres absent, only the first missing key in declared
  // order, barcode, is reported.
  missing(kEntry.without("barcode").without("displayPricePiastres").object(), "barcode");
  // Keys match case-sensitively: "Barcode" is skipped as an unknown key, so barcode is still
  // missing.
  missing(kEntry.without("barcode").with("Barcode", R"("1")").object(), "barcode");
  // Removing vatInclusive after setting it reads successfully, because the field has a default.
  cases.push_back({kEntry.with("vatInclusive", "false").without("vatInclusive").object(), "ok", "ok"});
  testing::expect_read_cases<LabelEntry>(cases);
}

TEST(CatalogLabelsRecord, ArrayLengths) {
  const auto entry_length = [](std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected struct LabelEntry with 10 elements";
  };
  std::vector<ReadCase> entries;
  // Each pair is (elements supplied, reported length). The reported length is the index of the
  // first required field with no element. With 0 elements the six names default, so the read fails
  // at barcode, index 6. With 8 elements the read reaches vatInclusive at index 8, which is
  // defaulted, so it fails at displayPricePiastres, index 9.
  for (const auto& [elements, position] : {std::pair{0, 6}, {6, 6}, {7, 7}, {8, 9}, {9, 9}}) {
    const std::string text = kEntry.array(elements);
    entries.push_back({text, entry_length(position) + at_column(text.size()), entry_length(position)});
  }
  entries.push_back({kEntry.array(10), "ok", "ok"});
  const std::string eleven = kEntry.with("extra", "0").array(11);
  // Extra elements fail in text as "trailing characters" at the eleventh element, while the second
  // message reports the length as 11.
  entries.push_back({eleven, "trailing characters" + at_column(eleven.size() - 1),
                     "invalid length 11, expected fewer elements in array"});
  testing::expect_read_cases<LabelEntry>(entries);
  LabelEntry vat = entry("1234", "1011", 1250);
  vat.vat_inclusive = true;
  // Ten positional elements in declared order read the same as the kEntry object.
  testing::expect_reads_as(kEntry.array(10), vat);

  // Calibration has no defaulted fields, so it needs all four elements; whitespace between them is
  // allowed.
  testing::expect_reads_as("[400, 240, 16, 832]", LabelCalibration{400, 240, 16, 832});
  const ReadCase calibrations[] = {
      {"[400,240]", "invalid length 2, expected struct LabelCalibration with 4 elements at line 1 column 9",
       "invalid length 2, expected struct LabelCalibration with 4 elements"},
      {"[400,240,16]",
       "invalid length 3, expected struct LabelCalibration with 4 elements at line 1 column 12",
       "invalid length 3, expected struct LabelCalibration with 4 elements"},
      {"[400,240,16,832,1]", "trailing characters at line 1 column 17",
       "invalid length 5, expected fewer elements in array"},
  };
  testing::expect_read_cases<LabelCalibration>(calibrations);
  // A row in array form is one element holding the entries array, so "[[]]" is a row with no
  // entries.
  testing::expect_read_cases<LabelRow>(std::vector<ReadCase>{
      {"[]", "invalid length 0, expected struct LabelRow with 1 element at line 1 column 2",
       "invalid length 0, expected struct LabelRow with 1 element"},
      {"[[],[]]", "trailing characters at line 1 column 5",
       "invalid length 2, expected fewer elements in array"},
      {"[[]]", "ok", "ok"}});
  // The calibration alone leaves rows, the second of two elements, missing.
  const std::string one = "[" + kCalibrationObject + "]";
  testing::expect_read_cases<CatalogLabels>(std::vector<ReadCase>{
      {"[]", "invalid length 0, expected struct CatalogLabels with 2 elements at line 1 column 2",
       "invalid length 0, expected struct CatalogLabels with 2 elements"},
      {one, "invalid length 1, expected struct CatalogLabels with 2 elements" + at_column(one.size()),
       "invalid length 1, expected struct CatalogLabels with 2 elements"},
      {R"([[1,2,3,4],[[[]]]])", "ok", "ok"}});
}

TEST(CatalogLabelsRecord, PayloadShapesAndWidths) {
  const auto payload = [](const std::string& calibration, const std::string& rows) {
    return R"({"calibrationSpec":)" + calibration + R"(,"rows":)" + rows + "}";
  };
  CatalogLabels no_rows;
  no_rows.calibration_spec = {400, 240, 16, 832};
  // The calibration reads the same from object or array form.
  testing::expect_reads_as(payload(kCalibrationObject, "[]"), no_rows);
  testing::expect_reads_as(payload("[400,240,16,832]", "[]"), no_rows);
  no_rows.rows = {LabelRow{}};
  testing::expect_reads_as(payload(kCalibrationObject, R"([{"entries":[]}])"), no_rows);

  std::vector<ReadCase> cases;
  const auto bad = [&](const std::string& text, std::size_t text_column, const std::string& message) {
    cases.push_back({text, message + at_column(text_column), message});
  };
  const std::string rows_null = payload(kCalibrationObject, "null");
  // A null rows value is a type error, not an empty list.
  bad(rows_null, rows_null.size() - 1, "invalid type: null, expected a sequence");
  const std::string entries_map = payload(kCalibrationObject, R"([{"entries":{}}])");
  bad(entries_map, entries_map.find("{}"), "invalid type: map, expected a sequence");
  const std::string row_string = payload(kCalibrationObject, R"(["row"])");
  // The + 5 skips the five characters of the quoted "row".
  bad(row_string, row_string.find(R"("row")") + 5, "invalid type: string \"row\", expected struct LabelRow");
  const std::string calibration_string = payload(R"("400x240")", "[]");
  bad(calibration_string, calibration_string.find(','),
      "invalid type: string \"400x240\", expected struct LabelCalibration");
  // Each width is a u32. 4294967296 is 2^32, one past the maximum, and -1 is below zero, so both
  // are invalid values. A float or a quoted number is the wrong type.
  for (const auto& [raw, message] : {std::pair<std::string, std::string>{
                                         "4294967296", "invalid value: integer `4294967296`, expected u32"},
                                     {"-1", "invalid value: integer `-1`, expected u32"},
                                     {"2.5", "invalid type: floating point `2.5`, expected u32"},
                                     {R"("400")", "invalid type: string \"400\", expected u32"}}) {
    const std::string text = payload(kCalibration.with("widthDots", raw).object(), "[]");
    bad(text, text.find(raw) + raw.size(), message);
  }
  // 4294967295, the u32 maximum, is accepted.
  cases.push_back({payload(kCalibration.with("widthDots", "4294967295").object(), "[]"), "ok", "ok"});
  const std::string capital =
      payload(kCalibration.without("widthDots").with("WidthDots", "400").object(), "[]");
  // The capitalised key is skipped as unknown, so widthDots is reported missing when the
  // calibration object closes.
  bad(capital, capital.find("},") + 1, "missing field `widthDots`");
  // An empty payload reports calibrationSpec, the first required key in declared order.
  bad("{}", 2, "missing field `calibrationSpec`");
  const std::string unknown =
      payload(kCalibration.with("x", R"({"a":[1,{"b":null}]})").object(), R"([{"entries":[],"note":[[]]}])");
  // Unknown keys with nested values are skipped in both the calibration and a row.
  cases.push_back({unknown, "ok", "ok"});
  // A fault in the third entry of the second row ends the read.
  const std::string good = kEntry.object();
  const std::string deep =
      payload(kCalibrationObject, "[{\"entries\":[" + good + "]},{\"entries\":[" + good + "," + good + "," +
                                      kEntry.with("barcode", "7").object() + "]}]");
  // The + 11 spans the eleven characters of "barcode":7. The first bad entry ends the read, and no
  // later content is checked.
  bad(deep, deep.find(R"("barcode":7)") + 11, "invalid type: integer `7`, expected a string");
  testing::expect_read_cases<CatalogLabels>(cases);
}

TEST(CatalogLabelsRecord, FieldIndex) {
  const char* keys[] = {"itemNameEn",   "itemNameAr",          "variantNameEn", "variantNameAr",
                        "unitNameEn",   "unitNameAr",          "barcode",       "encodedPattern",
                        "vatInclusive", "displayPricePiastres"};
  // Indices follow declared traits order.
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(label_entry_field_index(keys[i]), i);
  for (const char* other : {"", "Barcode", "barcodes", "vat_inclusive"}) {
    // Empty, miscased, plural and snake_case keys all give 10, the field count.
    EXPECT_EQ(label_entry_field_index(other), 10u) << other;
  }
}

}  // namespace
}  // namespace hub_core::model
