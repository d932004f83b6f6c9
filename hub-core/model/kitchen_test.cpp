/*
 * Tests the three kitchen records on both read paths: record text read through a TextReader, with
 * faults placed by line and column, and parsed values read through from_value, without positions.
 * Golden texts fix the written form. Case tables built from the JsonFields fixtures cover
 * presence, null, array length, duplicate keys and nested faults. A ReadCase holds an input and
 * the expected outcome on each path, "ok" meaning it reads. The cases pin down two differences:
 * the text path refuses a repeated declared key while the value path keeps the later one, and with
 * several faults the text path reports the first in the text, the value path the byte-order first
 * key.
 */
#include "hub-core/model/kitchen.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::after;
using testing::at_column;
using testing::JsonFields;
using testing::ReadCase;

const JsonFields kLine = {
    {"itemNameEn", R"("Falafel")"},
    {"itemNameAr", R"("فلافل")"},
    {"variantNameEn", "null"},
    {"variantNameAr", "null"},
    {"sellingUnitNameEn", R"("Piece")"},
    {"sellingUnitNameAr", "null"},
    {"quantity", "2"},
    {"optionsSnapshot", R"([{"optionNameEn":"Spicy","optionNameAr":"حار"}])"},
    {"note", R"("no onion")"},
    {"previousNote", "null"},
};

// Every ticket key in declared order, each with the value written for a ticket holding only id t1
// and orderId o1, so its object form is that ticket's golden text.
const JsonFields kTicket = {
    {"id", R"("t1")"},       {"orderId", R"("o1")"},  {"stationNameEn", "null"}, {"stationNameAr", "null"},
    {"orderNumber", "null"}, {"orderType", R"("")"},  {"tableLabel", "null"},    {"seatLabel", "null"},
    {"isAdded", "false"},    {"instruction", "null"}, {"reason", "null"},        {"courseNumber", "null"},
    {"revision", "0"},       {"lines", "[]"},
};

// All other members keep their defaults.
KitchenTicket ticket(std::string id, std::string order_id) {
  KitchenTicket t;
  t.id = std::move(id);
  t.order_id = std::move(order_id);
  return t;
}

KitchenLine line_of(double quantity, std::optional<std::string> item_name_en = std::nullopt) {
  KitchenLine l;
  l.quantity = quantity;
  l.item_name_en = std::move(item_name_en);
  return l;
}

// Sets every member with values that exercise the written form: quotes to escape in reason, Arabic
// texts, an empty variant name beside a null one, a negative revision, a fractional quantity, a
// line from line_of(-3) and an option with only an Arabic name.
KitchenTicket full_ticket() {
  KitchenTicket t;
  t.id = "t1";
  t.order_id = "o-9f3c1a2b";
  t.station_name_en = "Grill";
  t.station_name_ar = "الشواية";
  t.order_number = "A-17";
  t.order_type = "Dine in";
  t.table_label = "T4";
  t.seat_label = "2";
  t.is_added = true;
  t.instruction = KitchenInstruction::Remake;
  t.reason = "dropped \"plate\"";
  t.course_number = 2;
  t.revision = -1;
  KitchenLine line;
  line.item_name_en = "Falafel";
  line.item_name_ar = "فلافل";
  line.variant_name_en = "";
  line.selling_unit_name_en = "Piece";
  line.quantity = 1.5;
  line.options_snapshot = {{"Spicy", "حار"}, {std::nullopt, "بدون بصل"}};
  line.note = "well done";
  line.previous_note = "rare";
  t.lines = {line, line_of(-3)};
  return t;
}

TEST(KitchenTicketRecord, GoldenTextsAndRoundTrips) {
  // Record text keeps the declared key order and writes non-ASCII text as it is. Doubles always
  // carry a fraction, so quantity -3 is written -3.0, while integers such as revision -1 have
  // none.
  testing::expect_round_trips(
      full_ticket(),
      R"({"id":"t1","orderId":"o-9f3c1a2b","stationNameEn":"Grill","stationNameAr":"الشواية","orderNumber":"A-17",)"
      R"("orderType":"Dine in","tableLabel":"T4","seatLabel":"2","isAdded":true,"instruction":"remake",)"
      R"("reason":"dropped \"plate\"","courseNumber":2,"revision":-1,"lines":[)"
      R"({"itemNameEn":"Falafel","itemNameAr":"فلافل","variantNameEn":"","variantNameAr":null,)"
      R"("sellingUnitNameEn":"Piece","sellingUnitNameAr":null,"quantity":1.5,"optionsSnapshot":[)"
      R"({"optionNameEn":"Spicy","optionNameAr":"حار"},{"optionNameEn":null,"optionNameAr":"بدون بصل"}],)"
      R"("note":"well done","previousNote":"rare"},)"
      R"({"itemNameEn":null,"itemNameAr":null,"variantNameEn":null,"variantNameAr":null,"sellingUnitNameEn":null,)"
      R"("sellingUnitNameAr":null,"quantity":-3.0,"optionsSnapshot":[],"note":null,"previousNote":null}]})");
  const KitchenTicket minimal = ticket("t1", "o1");
  testing::expect_round_trips(minimal, kTicket.object());
  // A value written as text lists its keys in byte order instead, courseNumber first and
  // tableLabel last.
  EXPECT_EQ(json::json_value_to_text(kitchen_ticket_to_value(minimal)),
            R"({"courseNumber":null,"id":"t1","instruction":null,"isAdded":false,"lines":[],"orderId":"o1",)"
            R"("orderNumber":null,"orderType":"","reason":null,"revision":0,"seatLabel":null,)"
            R"("stationNameAr":null,"stationNameEn":null,"tableLabel":null})");
  EXPECT_EQ(json::json_value_to_text(kitchen_line_to_value(line_of(1))),
            R"({"itemNameAr":null,"itemNameEn":null,"note":null,"optionsSnapshot":[],"previousNote":null,)"
            R"("quantity":1.0,"sellingUnitNameAr":null,"sellingUnitNameEn":null,"variantNameAr":null,)"
            R"("variantNameEn":null})");
}

TEST(KitchenTicketRecord, PresenceAndArrayLengths) {
  const KitchenTicket minimal = ticket("t1", "o1");
  // Absent keys that are optional or defaulted read as their defaults, and the array form may stop
  // once the required id and orderId are given.
  testing::expect_reads_as(R"({"id":"t1","orderId":"o1"})", minimal);
  testing::expect_reads_as(R"(["t1","o1"])", minimal);
  testing::expect_reads_as(kTicket.array(14), minimal);
  // The number in invalid length is the index of the first missing required element, not the
  // array's size: [] gives 0 for id and ["t1"] gives 1 for orderId.
  const auto length = [](std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected struct KitchenTicket with 14 elements";
  };
  // This array has one element more than the fourteen fields, so the text path reports trailing
  // characters at the extra element's column, one before the closing bracket.
  const std::string fifteen = R"(["t1","o1",null,null,null,"",null,null,false,null,null,null,0,[],1])";
  // Keys match exactly, so ID is an ignored unknown key and id is still missing. An undeclared key
  // may repeat, with any content, on both paths.
  const ReadCase cases[] = {
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {R"({"id":"t1"})", "missing field `orderId` at line 1 column 11", "missing field `orderId`"},
      {R"({"orderId":"o1"})", "missing field `id` at line 1 column 16", "missing field `id`"},
      {R"({"ID":"t1","orderId":"o1"})", "missing field `id` at line 1 column 26", "missing field `id`"},
      {"[]", length(0) + " at line 1 column 2", length(0)},
      {R"(["t1"])", length(1) + " at line 1 column 6", length(1)},
      {fifteen, "trailing characters" + at_column(fifteen.size() - 1),
       "invalid length 15, expected fewer elements in array"},
      {R"("t1")", "invalid type: string \"t1\", expected struct KitchenTicket at line 1 column 4",
       "invalid type: string \"t1\", expected struct KitchenTicket"},
      {R"({"id":"t1","orderId":"o1","id":"t1"})", "duplicate field `id` at line 1 column 30", "ok"},
      {R"({"id":"t1","orderId":"o1","x":{"y":[1,{"z":null}]},"x":2})", "ok", "ok"},
  };
  testing::expect_read_cases<KitchenTicket>(cases);
}

// Optional keys read null as none; required and defaulted ones refuse it.
TEST(KitchenTicketRecord, NullTable) {
  for (const char* key : {"stationNameEn", "stationNameAr", "orderNumber", "tableLabel", "seatLabel",
                          "instruction", "reason", "courseNumber"}) {
    testing::expect_reads_as(kTicket.with(key, "null").object(), ticket("t1", "o1"));
  }
  std::vector<ReadCase> cases;
  for (const auto& [key, expectation] : {std::pair{"id", "a string"},
                                         {"orderId", "a string"},
                                         {"orderType", "a string"},
                                         {"isAdded", "a boolean"},
                                         {"revision", "i64"},
                                         {"lines", "a sequence"}}) {
    const std::string text = kTicket.with(key, "null").object();
    const std::string message = std::string("invalid type: null, expected ") + expectation;
    // The text path's expected position is taken from where this key and its null end in the text.
    cases.push_back({text, message + after(text, "\"" + std::string(key) + "\":null"), message});
  }
  // A number with a fraction is refused for the i64 revision even when its value is whole.
  const std::string revision = kTicket.with("revision", "1.0").object();
  cases.push_back({revision, "invalid type: floating point `1.0`, expected i64" + after(revision, "1.0"),
                   "invalid type: floating point `1.0`, expected i64"});
  const std::string instruction = kTicket.with("instruction", R"("Move")").object();
  cases.push_back({instruction,
                   "unknown variant `Move`, expected one of `cancel`, `replace`, `remake`, `move`" +
                       after(instruction, R"("Move")"),
                   "unknown variant `Move`, expected one of `cancel`, `replace`, `remake`, `move`"});
  testing::expect_read_cases<KitchenTicket>(cases);
  // The single-key object form of an enumeration is also accepted as a record member.
  auto moved =
      json::record_from_json_text<KitchenTicket>(kTicket.with("instruction", R"({"move":null})").object());
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->instruction, KitchenInstruction::Move);
}

// Quantity is the seventh field and the only required one, so arrays of up to six elements all
// report index 6, and seven elements are enough. Eleven elements report trailing characters at the
// opening quote of the extra "x".
TEST(KitchenLineRecord, PresenceAndArrayLengths) {
  const std::string six_nulls = "null,null,null,null,null,null";
  const std::string length6 = "invalid length 6, expected struct KitchenLine with 10 elements";
  const std::string eleven = "[" + six_nulls + R"(,2,[],null,null,"x"])";
  // A number beyond the double range fails during parsing, as does an unfinished text. The value
  // path parses first, so its message starts with "parse:" and keeps the position.
  const ReadCase cases[] = {
      {"{}", "missing field `quantity` at line 1 column 2", "missing field `quantity`"},
      {"[]", length6 + " at line 1 column 2", length6},
      {R"(["Falafel"])", length6 + " at line 1 column 11", length6},
      {"[" + six_nulls + "]", length6 + at_column(six_nulls.size() + 2), length6},
      {"[" + six_nulls + ",2]", "ok", "ok"},
      {"[" + six_nulls + ",2,[],null,null]", "ok", "ok"},
      {eleven, "trailing characters" + at_column(eleven.size() - 3),
       "invalid length 11, expected fewer elements in array"},
      {R"({"Quantity":2})", "missing field `quantity` at line 1 column 14", "missing field `quantity`"},
      {R"({"quantity":null})", "invalid type: null, expected f64 at line 1 column 16",
       "invalid type: null, expected f64"},
      {R"({"quantity":"2"})", "invalid type: string \"2\", expected f64 at line 1 column 15",
       "invalid type: string \"2\", expected f64"},
      {R"({"quantity":1e400})", "number out of range at line 1 column 17",
       "parse: number out of range at line 1 column 17"},
      {R"({"quantity":1,"optionsSnapshot":null})",
       "invalid type: null, expected a sequence at line 1 column 36",
       "invalid type: null, expected a sequence"},
      {R"({"quantity":1,"itemNameEn":3})", "invalid type: integer `3`, expected a string at line 1 column 28",
       "invalid type: integer `3`, expected a string"},
      {R"({"quantity":1,"note":null,"note":"x"})", "duplicate field `note` at line 1 column 32", "ok"},
      // Positioned just after the repeated key's closing quote, before the blanks.
      {R"({"quantity":1,"note":null,"note"  :"x"})", "duplicate field `note` at line 1 column 32", "ok"},
      {R"({"quantity":1,"extra":{"deep":[[[]]]},"extra":[)", "EOF while parsing a list at line 1 column 47",
       "parse: EOF while parsing a list at line 1 column 47"},
  };
  testing::expect_read_cases<KitchenLine>(cases);

  testing::expect_reads_as("[" + six_nulls + ",2]", line_of(2));
  // 2.0 and 2 read as the same quantity, and an explicit null note equals an absent one.
  testing::expect_reads_as(R"({"quantity":2.0,"note":null})", line_of(2));
  // The array form fills fields in declared order, so the text in position 0 is itemNameEn.
  testing::expect_reads_as(R"(["Falafel",null,null,null,null,null,2])", line_of(2, "Falafel"));
  testing::expect_reads_as(R"({"quantity":0.25,"itemNameEn":""})", line_of(0.25, ""));
  // A body parsed into a value keeps the later of two notes.
  auto later = kitchen_line_from_value(*json::parse_json(R"({"quantity":1,"note":null,"note":"x"})"));
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->note, "x");
}

// Every field is optional, so the empty object, the empty array and an array holding one null all
// read as an option with no names, and an array may stop after any element.
TEST(KitchenOptionRecord, EveryFormWithoutRequiredKeys) {
  const KitchenOption none;
  testing::expect_reads_as("{}", none);
  testing::expect_reads_as("[]", none);
  testing::expect_reads_as("[null]", none);
  testing::expect_reads_as(R"(["Spicy"])", KitchenOption{"Spicy", std::nullopt});
  testing::expect_reads_as(R"(["Spicy","حار"])", KitchenOption{"Spicy", "حار"});
  // Three elements exceed the two fields; the text path points at the extra "c", whose opening
  // quote is at column 10.
  const ReadCase cases[] = {
      {R"(["a","b","c"])", "trailing characters at line 1 column 10",
       "invalid length 3, expected fewer elements in array"},
      {R"({"optionNameEn":1})", "invalid type: integer `1`, expected a string at line 1 column 17",
       "invalid type: integer `1`, expected a string"},
      {R"({"optionNameAr":null,"optionNameAr":"x"})", "duplicate field `optionNameAr` at line 1 column 35",
       "ok"},
      {"true", "invalid type: boolean `true`, expected struct KitchenOption at line 1 column 4",
       "invalid type: boolean `true`, expected struct KitchenOption"},
  };
  testing::expect_read_cases<KitchenOption>(cases);
  testing::expect_round_trips(KitchenOption{std::nullopt, "حار"},
                              R"({"optionNameEn":null,"optionNameAr":"حار"})");
}

// An error deep inside keeps its own message and its position in the whole
// text; the value path walks keys in byte order.
TEST(KitchenTicketRecord, ErrorsInsideLinesAndOptions) {
  const std::string text =
      "{\"id\":\"t1\",\"orderId\":\"o1\",\n"
      " \"lines\":[{\"quantity\":1},\n"
      "   {\"quantity\":1,\"optionsSnapshot\":[{},[\"a\",2]]},\n"
      "   {\"quantity\":\"x\"}]}";
  EXPECT_EQ(testing::text_outcome<KitchenTicket>(text),
            "invalid type: integer `2`, expected a string at line 3 column 45");
  EXPECT_EQ(testing::value_outcome<KitchenTicket>(text), "invalid type: integer `2`, expected a string");
  // Here the paths part. The text path reports revision, the first fault in the text, while the
  // value path visits id before revision in byte order and reports the integer id.
  const std::string two_faults = R"({"revision":"r","id":5,"orderId":"o"})";
  EXPECT_EQ(testing::text_outcome<KitchenTicket>(two_faults),
            "invalid type: string \"r\", expected i64" + after(two_faults, R"("r")"));
  EXPECT_EQ(testing::value_outcome<KitchenTicket>(two_faults),
            "invalid type: integer `5`, expected a string");
}

// Indexes follow declared order. A key that differs in case or by a trailing space is undeclared
// and gets the field count: 14 for a ticket, 10 for a line.
TEST(KitchenTicketRecord, FieldIndexes) {
  const char* ticket_keys[] = {"id",        "orderId",      "stationNameEn", "stationNameAr", "orderNumber",
                               "orderType", "tableLabel",   "seatLabel",     "isAdded",       "instruction",
                               "reason",    "courseNumber", "revision",      "lines"};
  for (std::size_t i = 0; i < std::size(ticket_keys); ++i)
    EXPECT_EQ(kitchen_ticket_field_index(ticket_keys[i]), i);
  EXPECT_EQ(kitchen_ticket_field_index("ID"), 14u);
  const char* line_keys[] = {
      "itemNameEn",        "itemNameAr", "variantNameEn",   "variantNameAr", "sellingUnitNameEn",
      "sellingUnitNameAr", "quantity",   "optionsSnapshot", "note",          "previousNote"};
  for (std::size_t i = 0; i < std::size(line_keys); ++i) EXPECT_EQ(kitchen_line_field_index(line_keys[i]), i);
  EXPECT_EQ(kitchen_line_field_index("Quantity"), 10u);
  EXPECT_EQ(kitchen_line_field_index("quantity "), 10u);
}

}  // namespace
}  // namespace hub_core::model
