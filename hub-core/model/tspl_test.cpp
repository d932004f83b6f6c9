/*
 * Checks the label-job records through shared test helpers: round trips against golden text, reads
 * that fill defaults, short and long array forms, null handling, integer widths and enum variants,
 * and which fault each read path reports first. Each ReadCase holds an input, the message expected
 * from the text reader with its column, and the message expected from the value reader, so the two
 * paths are compared case by case. kJob and kItem give complete inputs that with, without, object
 * and array reshape for each case.
 */
#include "hub-core/model/tspl.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::after;
using testing::at_column;
using testing::JsonFields;
using testing::ReadCase;

// Every key in declared order, the defaulted ones included.
const JsonFields kJob = {
    {"calibrationRevision", "7"},
    {"stockWidthTenthsMm", "400"},
    {"stockHeightTenthsMm", "300"},
    {"stockGapTenthsMm", "20"},
    {"sensorMode", R"("gap")"},
    {"offsetXDots", "0"},
    {"offsetYDots", "0"},
    {"darkness", "8"},
    {"speed", "4"},
    {"polarity", R"("zero_is_black")"},
    {"isTestSample", "false"},
    {"items", "[]"},
};

// A complete item with all four keys present, used both alone and nested in items.
const JsonFields kItem = {
    {"widthDots", "8"}, {"heightDots", "8"}, {"bitmapBase64", R"("AAAAAAAAAAA=")"}, {"copies", "1"}};

// Moves every field off its default, including a negative revision, a negative X offset, the
// non-default polarity and the test flag, so a round trip cannot pass by writing defaults.
// sensor_mode stays Gap, the only variant the unknown-variant error names.
TsplLabelJob full_job() {
  TsplLabelJob job;
  job.calibration_revision = -3;
  job.stock_width_tenths_mm = 400;
  job.stock_height_tenths_mm = 300;
  job.stock_gap_tenths_mm = 20;
  job.offset_x_dots = -8;
  job.offset_y_dots = 4;
  job.darkness = 8;
  job.speed = 4;
  job.polarity = TsplPolarity::OneIsBlack;
  job.is_test_sample = true;
  job.items = {{16, 8, "AAAA", 2}, {8, 8, "//8=", 1}};
  return job;
}

TEST(TsplLabelJobRecord, GoldenTextsAndRoundTrips) {
  // Written text keeps the declared key order, not sorted order.
  testing::expect_round_trips(
      full_job(),
      R"({"calibrationRevision":-3,"stockWidthTenthsMm":400,"stockHeightTenthsMm":300,"stockGapTenthsMm":20,)"
      R"("sensorMode":"gap","offsetXDots":-8,"offsetYDots":4,"darkness":8,"speed":4,"polarity":"one_is_black",)"
      R"("isTestSample":true,"items":[{"widthDots":16,"heightDots":8,"bitmapBase64":"AAAA","copies":2},)"
      R"({"widthDots":8,"heightDots":8,"bitmapBase64":"//8=","copies":1}]})");
  // The defaults are still written: no key of these records is ever left out.
  const TsplLabelJob minimal;
  testing::expect_round_trips(
      minimal,
      R"({"calibrationRevision":0,"stockWidthTenthsMm":0,"stockHeightTenthsMm":0,"stockGapTenthsMm":0,)"
      R"("sensorMode":"gap","offsetXDots":0,"offsetYDots":0,"darkness":0,"speed":0,"polarity":"zero_is_black",)"
      R"("isTestSample":false,"items":[]})");
  // The value path sorts keys bytewise, so the same job comes out as calibrationRevision,
  // darkness, isTestSample and so on, unlike the declared order above.
  EXPECT_EQ(json::json_value_to_text(tspl_label_job_to_value(minimal)),
            R"({"calibrationRevision":0,"darkness":0,"isTestSample":false,"items":[],"offsetXDots":0,)"
            R"("offsetYDots":0,"polarity":"zero_is_black","sensorMode":"gap","speed":0,"stockGapTenthsMm":0,)"
            R"("stockHeightTenthsMm":0,"stockWidthTenthsMm":0})");
  // Item keys sort the same way: bitmapBase64, copies, heightDots, widthDots.
  EXPECT_EQ(json::json_value_to_text(tspl_label_item_to_value(full_job().items[0])),
            R"({"bitmapBase64":"AAAA","copies":2,"heightDots":8,"widthDots":16})");
}

TEST(TsplLabelJobRecord, RequiredKeysOnlyTakeTheDefaults) {
  TsplLabelJob expected;
  expected.calibration_revision = 7;
  expected.stock_width_tenths_mm = 400;
  expected.stock_height_tenths_mm = 300;
  expected.stock_gap_tenths_mm = 20;
  expected.darkness = 8;
  expected.speed = 4;
  expected.polarity = TsplPolarity::ZeroIsBlack;
  expected.is_test_sample = false;
  // kJob's items is [], so the expected job keeps an empty list; dropping both defaulted keys
  // yields ZeroIsBlack and false.
  testing::expect_reads_as(kJob.without("polarity").without("isTestSample").object(), expected);
  // The one-key object form names a variant as the string does.
  expected.polarity = TsplPolarity::OneIsBlack;
  testing::expect_reads_as(kJob.with("polarity", R"({"one_is_black":null})").object(), expected);
}

TEST(TsplLabelJobRecord, ShortAndLongArrays) {
  // Message naming the position where a read stopped, against the 12 fields of the job.
  const auto length_error = [](std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected struct TsplLabelJob with 12 elements";
  };
  std::vector<ReadCase> cases;
  // Up to `speed` every element is required; then polarity and isTestSample
  // default, and `items` is missing whatever the length.
  for (const auto& [elements, position] : {std::pair{0, 0}, {1, 1}, {8, 8}, {9, 11}, {10, 11}, {11, 11}}) {
    // For example, 9 elements end at speed; polarity and isTestSample then default, so the reader
    // is at element 11, items, when the array runs out and reports length 11. With 8 elements,
    // speed itself is missing and the length is 8.
    const std::string text = kJob.array(elements);
    // The text-path message carries the column at the end of the input; the value path gives the
    // bare message.
    cases.push_back({text, length_error(position) + at_column(text.size()), length_error(position)});
  }
  const std::string twelve = kJob.array(12);
  cases.push_back({twelve, "ok", "ok"});
  // Replaces the closing bracket with a thirteenth element: the text reader stops after twelve and
  // calls the rest trailing characters, while the value reader counts all 13.
  const std::string thirteen = twelve.substr(0, twelve.size() - 1) + ",1]";
  cases.push_back({thirteen, "trailing characters" + at_column(thirteen.size() - 1),
                   "invalid length 13, expected fewer elements in array"});
  testing::expect_read_cases<TsplLabelJob>(cases);

  // Three elements stop short of copies, the required fourth.
  const std::string item3 = kItem.array(3);
  testing::expect_read_cases<TsplLabelItem>(std::vector<ReadCase>{
      {item3, "invalid length 3, expected struct TsplLabelItem with 4 elements" + at_column(item3.size()),
       "invalid length 3, expected struct TsplLabelItem with 4 elements"}});
  const std::string item4 = kItem.array(4);
  // A five-element item nested in items gives the same two kinds of message one level down.
  const std::string in_job = kJob.with("items", "[" + item4.substr(0, item4.size() - 1) + ",1]]").object();
  testing::expect_read_cases<TsplLabelJob>(
      std::vector<ReadCase>{{in_job, "trailing characters" + at_column(in_job.rfind(",1]") + 2),
                             "invalid length 5, expected fewer elements in array"}});

  // The whole job as a 12-element array whose items holds one item in array form; array forms
  // nest, and reading it gives kItem's values.
  const std::string array_form = kJob.with("items", "[" + kItem.array(4) + "]").array(12);
  auto job = json::record_from_json_text<TsplLabelJob>(array_form);
  ASSERT_TRUE(job) << job.error().text();
  ASSERT_EQ(job->items.size(), 1u);
  EXPECT_EQ(job->items[0], (TsplLabelItem{8, 8, "AAAAAAAAAAA=", 1}));
  testing::expect_reads_as(array_form, *job);
}

// Defaulted and required keys refuse null; an enumeration's null is a syntax
// error on the text path.
TEST(TsplLabelJobRecord, NullTable) {
  struct Null {
    const char* key;
    std::string on_value;
  };
  // Integer kinds name their width in the message; enumerations expect a string or a one-key map,
  // matching the object form accepted for polarity.
  const Null nulls[] = {
      {"calibrationRevision", "invalid type: null, expected i64"},
      {"stockWidthTenthsMm", "invalid type: null, expected u32"},
      {"sensorMode", "invalid type: null, expected string or map"},
      {"offsetXDots", "invalid type: null, expected i32"},
      {"darkness", "invalid type: null, expected u8"},
      {"polarity", "invalid type: null, expected string or map"},
      {"isTestSample", "invalid type: null, expected a boolean"},
      {"items", "invalid type: null, expected a sequence"},
  };
  for (const auto& n : nulls) {
    const std::string text = kJob.with(n.key, "null").object();
    const std::string member = "\"" + std::string(n.key) + "\":";
    // On the text path an enumeration's null fails just after its n, as a syntax error; every
    // other key fails after the whole null with the value-path message.
    const std::string on_text = n.on_value.ends_with("string or map")
                                    ? "expected value" + after(text, member + "n")
                                    : n.on_value + after(text, member + "null");
    testing::expect_read_cases<TsplLabelJob>(std::vector<ReadCase>{{text, on_text, n.on_value}});
  }
}

TEST(TsplLabelJobRecord, WidthsVariantsAndKinds) {
  std::vector<ReadCase> cases;
  // The text-path column is taken from just past the key and the raw value in the input.
  const auto bad = [&](const char* key, const std::string& raw, const std::string& message) {
    const std::string text = kJob.with(key, raw).object();
    cases.push_back({text, message + after(text, "\"" + std::string(key) + "\":" + raw), message});
  };
  const auto good = [&](const char* key, const std::string& raw) {
    cases.push_back({kJob.with(key, raw).object(), "ok", "ok"});
  };
  // Each integer width is checked at its ends: u8 takes 0 and 255 but not 256, -1 or the float
  // 8.0; i32, u32 and i64 accept their extremes and reject a value just outside.
  good("darkness", "255");
  good("darkness", "0");
  bad("darkness", "256", "invalid value: integer `256`, expected u8");
  bad("darkness", "-1", "invalid value: integer `-1`, expected u8");
  bad("darkness", "8.0", "invalid type: floating point `8.0`, expected u8");
  good("offsetXDots", "-2147483648");
  bad("offsetXDots", "2147483648", "invalid value: integer `2147483648`, expected i32");
  good("stockWidthTenthsMm", "4294967295");
  bad("stockWidthTenthsMm", "-1", "invalid value: integer `-1`, expected u32");
  // Quoted numbers and booleans are not coerced: "400" is no u32 and "true" is no boolean.
  bad("stockWidthTenthsMm", R"("400")", "invalid type: string \"400\", expected u32");
  good("calibrationRevision", "-9223372036854775808");
  bad("calibrationRevision", "9223372036854775808",
      "invalid value: integer `9223372036854775808`, expected i64");
  // Variant names match exactly, case included.
  bad("sensorMode", R"("bar")", "unknown variant `bar`, expected `gap`");
  bad("polarity", R"("ONE_IS_BLACK")",
      "unknown variant `ONE_IS_BLACK`, expected `zero_is_black` or `one_is_black`");
  bad("isTestSample", R"("true")", "invalid type: string \"true\", expected a boolean");
  // The readers leave the encoder's ranges and the base64 to printing.
  good("items", "[" + kItem.with("copies", "0").with("bitmapBase64", R"("not base64!")").object() + "]");
  // A map where a sequence belongs fails with the column of its opening brace.
  const std::string items_map = kJob.with("items", "{}").object();
  cases.push_back({items_map, "invalid type: map, expected a sequence" + at_column(items_map.find("{}")),
                   "invalid type: map, expected a sequence"});
  const std::string item_text = kJob.with("items", R"(["x"])").object();
  // An item given as a string fails as the wrong type for the item record.
  cases.push_back({item_text,
                   "invalid type: string \"x\", expected struct TsplLabelItem" + after(item_text, R"("x")"),
                   "invalid type: string \"x\", expected struct TsplLabelItem"});
  testing::expect_read_cases<TsplLabelJob>(cases);
}

// The value path walks keys in byte order, so its first fault is the one whose
// key sorts first; the text path reports the first in the text.
TEST(TsplLabelJobRecord, FirstFaultByPath) {
  // darkness is moved to the end, after speed. The text reader meets speed's -1 first, while the
  // value reader walks sorted keys, meets darkness first because it sorts before speed, and
  // reports its boolean.
  const std::string speed_then_darkness =
      kJob.without("darkness").with("speed", "-1").with("darkness", "true").object();
  // Only the second item is wrong, so both paths report the same fault inside it.
  const std::string wrong_item_last =
      kJob.with("items", "[" + kItem.object() + "," + kItem.with("heightDots", "1.5").object() + "]")
          .object();
  // The missing calibrationRevision is not reported: both paths give darkness's type fault first,
  // so missing keys count only after the present ones have been read.
  const std::string no_revision = kJob.without("calibrationRevision").with("darkness", R"("8")").object();
  // Both speed and items are missing, and speed is reported even though items sorts first, so
  // missing keys follow declared order on both paths.
  const std::string no_speed_items = kJob.without("speed").without("items").object();
  const std::string no_bitmap = kItem.without("bitmapBase64").without("copies").object();
  const ReadCase cases[] = {
      {speed_then_darkness, "invalid value: integer `-1`, expected u8" + after(speed_then_darkness, "-1"),
       "invalid type: boolean `true`, expected u8"},
      {wrong_item_last, "invalid type: floating point `1.5`, expected u32" + after(wrong_item_last, "1.5"),
       "invalid type: floating point `1.5`, expected u32"},
      {no_revision, "invalid type: string \"8\", expected u8" + after(no_revision, R"("8")"),
       "invalid type: string \"8\", expected u8"},
      {no_speed_items, "missing field `speed`" + at_column(no_speed_items.size()), "missing field `speed`"},
  };
  testing::expect_read_cases<TsplLabelJob>(cases);
  testing::expect_read_cases<TsplLabelItem>(
      std::vector<ReadCase>{{no_bitmap, "missing field `bitmapBase64`" + at_column(no_bitmap.size()),
                             "missing field `bitmapBase64`"}});
}

TEST(TsplLabelJobRecord, FieldIndex) {
  const char* keys[] = {"calibrationRevision",
                        "stockWidthTenthsMm",
                        "stockHeightTenthsMm",
                        "stockGapTenthsMm",
                        "sensorMode",
                        "offsetXDots",
                        "offsetYDots",
                        "darkness",
                        "speed",
                        "polarity",
                        "isTestSample",
                        "items"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(tspl_label_job_field_index(keys[i]), i);
  // Matching is exact: a case change, a prefix, the snake_case spelling or an extra letter all
  // give 12, one past the last index.
  for (const char* other : {"", "Items", "item", "sensor_mode", "darknesss"}) {
    EXPECT_EQ(tspl_label_job_field_index(other), 12u) << other;
  }
}

}  // namespace
}  // namespace hub_core::model
