/*
 * Checks the receipt-part readers and writers on two paths: straight from JSON text through
 * `record_from_json_text`, and through `parse_json` followed by the `*_from_value` readers. Each
 * `ReadCase` pairs one input with the outcome on the text path, which carries a line and column,
 * and the outcome on the value path, which carries none; "ok" marks success. The two paths differ
 * wherever a parsed value has already settled something: duplicate keys, the order in which keys
 * are met, and surplus array elements. The writer checks pin the exact compact text and check that
 * written records read back equal.
 */
#include "hub-core/model/receipt_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hub-core/json/writer.hpp"
#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::expect_read_cases;
using testing::ReadCase;

// Missing-field errors point at the closing brace, which is the last byte, so the column equals
// the text's length: for `{"Quantity":2,"lineTotalPiastres":1}` that is 36.
std::string at_end(std::string_view text) {
  return " at line 1 column " + std::to_string(text.size());
}

// Designated initialisers that skip members warn under -Wextra; these build
// the records member by member instead.
ReceiptLine line_of(double quantity, std::int64_t total) {
  ReceiptLine line;
  line.quantity = quantity;
  line.line_total_piastres = total;
  return line;
}

SoldSerial serial_of(std::string serial, std::vector<std::string> imeis = {}) {
  SoldSerial s;
  s.serial = std::move(serial);
  s.imeis = std::move(imeis);
  return s;
}

LineOption option_of(std::optional<std::string> en, std::int64_t delta = 0) {
  LineOption o;
  o.option_name_en = std::move(en);
  o.price_delta_piastres = delta;
  return o;
}

// Type errors are placed at the last byte of the offending value, so `"2"` ends at column 15 of
// `{"quantity":"2"`. A duplicate key is refused on the text path at the end of its second name,
// but the value path sees only one key and succeeds. Unknown keys are skipped on both paths, even
// when repeated. An integer one above the i64 range is an invalid value, while a fraction is an
// invalid type.
TEST(ReceiptLine, ReadCasesOnBothPaths) {
  // Keys match case-sensitively, so `Quantity` is an unknown key and `quantity` is still missing.
  const std::string missing_quantity = R"({"Quantity":2,"lineTotalPiastres":1})";
  // In array form, positions follow declared order, and an array may end before optional
  // positions. `[[],null,"a"]` stops before `quantity` at index 4, so the error names 4. Five
  // elements stop before index 5, and six reach both required positions and succeed. An eighth
  // element is reported as trailing characters at its first byte on the text path, but as a length
  // error on the value path. A trailing comma fails inside `parse_json` itself, which explains the
  // `parse:` prefix.
  expect_read_cases<ReceiptLine>(std::vector<ReadCase>{
      {"{}", "missing field `quantity` at line 1 column 2", "missing field `quantity`"},
      {R"({"quantity":2})", "missing field `lineTotalPiastres` at line 1 column 14",
       "missing field `lineTotalPiastres`"},
      {missing_quantity, "missing field `quantity`" + at_end(missing_quantity), "missing field `quantity`"},
      {R"({"quantity":"2","lineTotalPiastres":1})",
       "invalid type: string \"2\", expected f64 at line 1 column 15",
       "invalid type: string \"2\", expected f64"},
      {R"({"quantity":true,"lineTotalPiastres":1500})",
       "invalid type: boolean `true`, expected f64 at line 1 column 16",
       "invalid type: boolean `true`, expected f64"},
      {R"({"quantity":null,"lineTotalPiastres":1})", "invalid type: null, expected f64 at line 1 column 16",
       "invalid type: null, expected f64"},
      {R"({"quantity":1,"lineTotalPiastres":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 37",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"quantity":1,"lineTotalPiastres":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 53",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"serials":null,"quantity":1,"lineTotalPiastres":1})",
       "invalid type: null, expected a sequence at line 1 column 15",
       "invalid type: null, expected a sequence"},
      {R"({"optionsSnapshot":{},"quantity":1,"lineTotalPiastres":1})",
       "invalid type: map, expected a sequence at line 1 column 19",
       "invalid type: map, expected a sequence"},
      {R"({"quantity":1,"quantity":2,"lineTotalPiastres":1})",
       "duplicate field `quantity` at line 1 column 24", "ok"},
      {R"({"serials":[{"serial":"a","serial":"b"}],"quantity":1,"lineTotalPiastres":1})",
       "duplicate field `serial` at line 1 column 34", "ok"},
      {R"({"quantity":1,"lineTotalPiastres":100,"note":{"a":[1,2]},"note":5})", "ok", "ok"},
      {R"({"itemNameEn":5,"quantity":1,"lineTotalPiastres":1})",
       "invalid type: integer `5`, expected a string at line 1 column 15",
       "invalid type: integer `5`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct ReceiptLine at line 1 column 1",
       "invalid type: integer `5`, expected struct ReceiptLine"},
      // Array form: the number is the first required position not reached.
      {"[]", "invalid length 4, expected struct ReceiptLine with 7 elements at line 1 column 2",
       "invalid length 4, expected struct ReceiptLine with 7 elements"},
      {R"([[],null,"a"])",
       "invalid length 4, expected struct ReceiptLine with 7 elements at line 1 column 13",
       "invalid length 4, expected struct ReceiptLine with 7 elements"},
      {R"([[],null,"a",null,1])",
       "invalid length 5, expected struct ReceiptLine with 7 elements at line 1 column 20",
       "invalid length 5, expected struct ReceiptLine with 7 elements"},
      {R"([[],null,"a",null,1,500])", "ok", "ok"},
      {R"([[],null,"a",null,1,500,[]])", "ok", "ok"},
      {R"([[],null,"a",null,1,500,[],0])", "trailing characters at line 1 column 28",
       "invalid length 8, expected fewer elements in array"},
      {R"([[],null,"a",null,1,500,[],])", "trailing comma at line 1 column 28",
       "parse: trailing comma at line 1 column 28"},
  });
}

// Integer, fraction and exponent spellings, and padding spaces, all give the double 2.0 on both
// paths.
TEST(ReceiptLine, QuantityFormsAndMinimalText) {
  for (const char* quantity : {"2", "2.0", "2e0", "  2 "}) {
    const std::string text = std::string(R"({"quantity":)") + quantity + R"(,"lineTotalPiastres":500})";
    // Path 0 reads the text directly; path 1 reads a parsed value.
    for (int path = 0; path < 2; ++path) {
      auto r = path == 0 ? json::record_from_json_text<ReceiptLine>(text)
                         : receipt_line_from_value(*json::parse_json(text));
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, line_of(2.0, 500)) << text;
    }
  }
  for (double q : {-1.0, 0.0, 0.25}) {
    auto r = receipt_line_from_value(
        *json::parse_json(R"({"lineTotalPiastres":1,"quantity":)" + json::json_value_to_text(q) + "}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quantity, q);
  }

  const ReceiptLine minimal = line_of(1, 1500);
  std::string out;
  write_receipt_line_json(out, minimal);
  // The minimal line leaves out `serials` because it is empty and `warrantyUntil` because it is
  // none, writes both names as null, and writes the quantity as `1.0`. The value form holds the
  // same keys, and its text lists them in sorted order.
  EXPECT_EQ(
      out,
      R"({"itemNameEn":null,"itemNameAr":null,"quantity":1.0,"lineTotalPiastres":1500,"optionsSnapshot":[]})");
  EXPECT_EQ(
      json::json_value_to_text(receipt_line_to_value(minimal)),
      R"({"itemNameAr":null,"itemNameEn":null,"lineTotalPiastres":1500,"optionsSnapshot":[],"quantity":1.0})");
}

// A non-finite quantity would be written as null and then never read back:
// neither path lets one into a line.
TEST(ReceiptLine, NonFiniteQuantityNeverEnters) {
  // Four hundred nines overflow a double, so the quantity is out of range even when written as an
  // integer. The column is the number's last byte: 19 bytes of prefix plus 400.
  const std::string huge_integer(400, '9');
  const std::vector<ReadCase> cases = {
      {R"({"quantity":1e400,"lineTotalPiastres":1})", "number out of range at line 1 column 17",
       "parse: number out of range at line 1 column 17"},
      {R"({"quantity":-1e400,"lineTotalPiastres":1})", "number out of range at line 1 column 18",
       "parse: number out of range at line 1 column 18"},
      {R"([[],null,null,null,)" + huge_integer + ",1]",
       "number out of range at line 1 column " + std::to_string(19 + huge_integer.size()),
       "parse: number out of range at line 1 column " + std::to_string(19 + huge_integer.size())},
  };
  // The text reader refuses each number where it stands; the value path fails in `parse_json` at
  // the same column, hence the `parse:` prefix.
  expect_read_cases<ReceiptLine>(cases);

  // A value built in code has no form for them either.
  for (double q : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    json::Object object;
    object.insert_or_assign("quantity", json::Value(q));
    object.insert_or_assign("lineTotalPiastres", json::Value(1));
    // As the expected error shows, a `Value` built from an infinite or NaN double is seen as null,
    // so the f64 check refuses it instead of storing a non-finite quantity.
    auto r = receipt_line_from_value(json::Value(std::move(object)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid type: null, expected f64");
  }
}

TEST(ReceiptLine, OptionalKeysLeftOutAndRoundTrips) {
  ReceiptLine warranty_only = line_of(1, 1);
  // An empty string is a present `warrantyUntil`, so `omit_none` keeps the key; only none drops
  // it.
  warranty_only.warranty_until = "";
  EXPECT_EQ(json::to_json_text(warranty_only),
            R"({"warrantyUntil":"","itemNameEn":null,"itemNameAr":null,"quantity":1.0,)"
            R"("lineTotalPiastres":1,"optionsSnapshot":[]})");

  // A fractional quantity, a negative total, an escaped quote, Arabic text, an empty serial and an
  // all-default option all have to survive writing and reading.
  ReceiptLine full = line_of(0.1, -250);
  full.serials = {serial_of("SN1", {"3501", "3502"}), serial_of("")};
  full.warranty_until = "2027-01-31";
  full.item_name_en = "Phone \"X\"";
  full.item_name_ar = "هاتف";
  full.options_snapshot = {option_of("Case", 750), LineOption{}};
  const std::string text = json::to_json_text(full);
  // Keys follow declared order, and `serials` is written because the list is not empty.
  EXPECT_TRUE(text.starts_with(R"({"serials":[{"serial":"SN1","imeis":["3501","3502"]},)"
                               R"({"serial":"","imeis":[]}],"warrantyUntil":"2027-01-31","itemNameEn":)"))
      << text;
  EXPECT_NE(text.find(R"({"optionNameEn":"Case","optionNameAr":null,"priceDeltaPiastres":750})"),
            std::string::npos);

  // `warrantyUntil` null reads as none; written back, the key is gone.
  auto nulled = json::record_from_json_text<ReceiptLine>(
      R"({"warrantyUntil":null,"quantity":1,"lineTotalPiastres":1})");
  ASSERT_TRUE(nulled);
  // `warrantyUntil` is omitted when it is none.
  EXPECT_EQ(json::to_json_text(*nulled).find("warrantyUntil"), std::string::npos);

  // Each line goes three ways: text writer to text reader, value writer to value reader, and value
  // writer printed as text to text reader. The defaulted `==` compares quantities exactly, so 0.1
  // must come back bit for bit.
  for (const ReceiptLine& line : {full, warranty_only, ReceiptLine{}}) {
    const std::string written = json::to_json_text(line);
    auto from_text = json::record_from_json_text<ReceiptLine>(written);
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, line);
    auto from_value = receipt_line_from_value(receipt_line_to_value(line));
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, line);
    auto value_as_text =
        json::record_from_json_text<ReceiptLine>(json::json_value_to_text(receipt_line_to_value(line)));
    ASSERT_TRUE(value_as_text);
    EXPECT_EQ(*value_as_text, line);
  }
}

// A null `imeis` is refused rather than defaulted, because the default covers only an absent key.
// In `{"serial":"a" ,"serial"  :"b"}` the duplicate is placed at column 23, the end of the second
// name, before the spaces and the colon. `[]` reports length 0 because `serial` is required at
// index 0.
TEST(SoldSerial, ReadCasesOnBothPaths) {
  expect_read_cases<SoldSerial>(std::vector<ReadCase>{
      {R"({"serial":"S1"})", "ok", "ok"},
      {"{}", "missing field `serial` at line 1 column 2", "missing field `serial`"},
      {R"({"imeis":["1"]})", "missing field `serial` at line 1 column 15", "missing field `serial`"},
      {R"({"Serial":"S1"})", "missing field `serial` at line 1 column 15", "missing field `serial`"},
      {R"({"serial":5})", "invalid type: integer `5`, expected a string at line 1 column 11",
       "invalid type: integer `5`, expected a string"},
      {R"({"serial":null})", "invalid type: null, expected a string at line 1 column 14",
       "invalid type: null, expected a string"},
      {R"({"serial":"S","imeis":null})", "invalid type: null, expected a sequence at line 1 column 26",
       "invalid type: null, expected a sequence"},
      // The value path meets `imeis` first.
      {R"({"serial":5,"imeis":null})", "invalid type: integer `5`, expected a string at line 1 column 11",
       "invalid type: null, expected a sequence"},
      {R"({"serial":"S","imeis":["1",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 28",
       "invalid type: integer `2`, expected a string"},
      {R"({"serial":"S","imeis":[],"imeis":[]})", "duplicate field `imeis` at line 1 column 32", "ok"},
      {R"({"serial":"a" ,"serial"  :"b"})", "duplicate field `serial` at line 1 column 23", "ok"},
      {"[]", "invalid length 0, expected struct SoldSerial with 2 elements at line 1 column 2",
       "invalid length 0, expected struct SoldSerial with 2 elements"},
      {R"(["S"])", "ok", "ok"},
      {R"(["S",["1"]])", "ok", "ok"},
      {R"(["S",[],3])", "trailing characters at line 1 column 9",
       "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SoldSerial at line 1 column 4",
       "invalid type: null, expected struct SoldSerial"},
  });
  // Inside a nested array on the value path, the later of two `serial` keys wins and gives `b`,
  // whereas the text path refuses the duplicate.
  auto body = receipt_line_from_value(
      *json::parse_json(R"({"quantity":1,"lineTotalPiastres":1,"serials":[{"serial":"a","serial":"b"}]})"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->serials, (std::vector<SoldSerial>{serial_of("b")}));
}

TEST(LineOption, ReadCasesOnBothPaths) {
  // Every `LineOption` key is optional or defaulted, so an empty object, an empty array, `[null]`
  // and a three-element array all read, and a fourth element is surplus. A null
  // `priceDeltaPiastres` is refused, since its default applies only when the key is absent.
  expect_read_cases<LineOption>(std::vector<ReadCase>{
      {"{}", "ok", "ok"},
      {"[]", "ok", "ok"},
      {"[null]", "ok", "ok"},
      {R"(["a","b",1])", "ok", "ok"},
      {R"(["a","b",1,2])", "trailing characters at line 1 column 12",
       "invalid length 4, expected fewer elements in array"},
      {R"({"priceDeltaPiastres":null})", "invalid type: null, expected i64 at line 1 column 26",
       "invalid type: null, expected i64"},
      {R"({"priceDeltaPiastres":2.5})",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 25",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"priceDeltaPiastres":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 41",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Text order on the text path, key order on the value path.
      {R"({"optionNameEn":1,"optionNameAr":2})",
       "invalid type: integer `1`, expected a string at line 1 column 17",
       "invalid type: integer `2`, expected a string"},
      {R"({"optionNameEn":null,"optionNameEn":null})", "duplicate field `optionNameEn` at line 1 column 35",
       "ok"},
      {"true", "invalid type: boolean `true`, expected struct LineOption at line 1 column 4",
       "invalid type: boolean `true`, expected struct LineOption"},
  });
  // An empty array value leaves every position out, so all three fields take their defaults.
  auto empty = line_option_from_value(json::Value(json::Array{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LineOption{});

  // Both writers emit all three keys: a none name as null and a zero delta as 0.
  EXPECT_EQ(json::to_json_text(option_of("Large")),
            R"({"optionNameEn":"Large","optionNameAr":null,"priceDeltaPiastres":0})");
  EXPECT_EQ(json::json_value_to_text(line_option_to_value(option_of("Large"))),
            R"({"optionNameAr":null,"optionNameEn":"Large","priceDeltaPiastres":0})");
  // `imeis` has no omit rule, so an empty list is written as `[]`.
  EXPECT_EQ(json::to_json_text(serial_of("S")), R"({"serial":"S","imeis":[]})");
  EXPECT_EQ(json::json_value_to_text(sold_serial_to_value(serial_of("S", {"1"}))),
            R"({"imeis":["1"],"serial":"S"})");
}

TEST(ReceiptPayment, ReadCasesAndForms) {
  // `method` and `amountPiastres` are required and `customMethodNameEn` sits between them. So
  // `["cash"]` and `["cash",null]` both stop before index 2 and report length 2, each at its
  // closing bracket.
  expect_read_cases<ReceiptPayment>(std::vector<ReadCase>{
      {R"({"amountPiastres":100})", "missing field `method` at line 1 column 22", "missing field `method`"},
      {"{}", "missing field `method` at line 1 column 2", "missing field `method`"},
      {R"({"method":"cash"})", "missing field `amountPiastres` at line 1 column 17",
       "missing field `amountPiastres`"},
      {R"({"method":null,"amountPiastres":1})", "invalid type: null, expected a string at line 1 column 14",
       "invalid type: null, expected a string"},
      {R"({"method":"cash","method":"card","amountPiastres":1})",
       "duplicate field `method` at line 1 column 25", "ok"},
      {"[]", "invalid length 0, expected struct ReceiptPayment with 3 elements at line 1 column 2",
       "invalid length 0, expected struct ReceiptPayment with 3 elements"},
      {R"(["cash"])", "invalid length 2, expected struct ReceiptPayment with 3 elements at line 1 column 8",
       "invalid length 2, expected struct ReceiptPayment with 3 elements"},
      {R"(["cash",null])",
       "invalid length 2, expected struct ReceiptPayment with 3 elements at line 1 column 13",
       "invalid length 2, expected struct ReceiptPayment with 3 elements"},
      {R"(["cash",null,500])", "ok", "ok"},
      {R"(["cash",null,500,0])", "trailing characters at line 1 column 18",
       "invalid length 4, expected fewer elements in array"},
  });
  ReceiptPayment cash;
  cash.method = "cash";
  cash.amount_piastres = 500;
  // The text writer emits a none `customMethodNameEn` as null rather than leaving it out.
  EXPECT_EQ(json::to_json_text(cash), R"({"method":"cash","customMethodNameEn":null,"amountPiastres":500})");
  EXPECT_EQ(json::json_value_to_text(receipt_payment_to_value(cash)),
            R"({"amountPiastres":500,"customMethodNameEn":null,"method":"cash"})");
  auto r = json::record_from_json_text<ReceiptPayment>(R"(["cash",null,500])");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, cash);
}

TEST(EtaSnapshot, ReadCasesAndForms) {
  const std::string no_qr = R"({"rin":"1","branchCode":"0","deviceSerialNumber":"D","uuid":"U"})";
  const std::string no_rin_no_qr = R"({"branchCode":"0","deviceSerialNumber":"D","uuid":"U"})";
  // Missing keys are named in declared order, so with both `rin` and `qrUrl` absent the error
  // names `rin`. In array form `referenceUUID` at index 4 is optional, so four or five elements
  // report length 5, the index of `qrUrl`. A repeated `qrUrl` is refused on the text path, while
  // the value path keeps a single one and then finds `rin` missing.
  expect_read_cases<EtaSnapshot>(std::vector<ReadCase>{
      {no_qr, "missing field `qrUrl`" + at_end(no_qr), "missing field `qrUrl`"},
      {no_rin_no_qr, "missing field `rin`" + at_end(no_rin_no_qr), "missing field `rin`"},
      {R"({"branchCode":"0","rin":"1","uuid":"U","qrUrl":"q"})",
       "missing field `deviceSerialNumber` at line 1 column 51", "missing field `deviceSerialNumber`"},
      {"[]", "invalid length 0, expected struct EtaSnapshot with 6 elements at line 1 column 2",
       "invalid length 0, expected struct EtaSnapshot with 6 elements"},
      {R"(["1"])", "invalid length 1, expected struct EtaSnapshot with 6 elements at line 1 column 5",
       "invalid length 1, expected struct EtaSnapshot with 6 elements"},
      {R"(["1","0","D"])",
       "invalid length 3, expected struct EtaSnapshot with 6 elements at line 1 column 13",
       "invalid length 3, expected struct EtaSnapshot with 6 elements"},
      {R"(["1","0","D","U"])",
       "invalid length 5, expected struct EtaSnapshot with 6 elements at line 1 column 17",
       "invalid length 5, expected struct EtaSnapshot with 6 elements"},
      {R"(["1","0","D","U",null])",
       "invalid length 5, expected struct EtaSnapshot with 6 elements at line 1 column 22",
       "invalid length 5, expected struct EtaSnapshot with 6 elements"},
      {R"(["1","0","D","U",null,"q"])", "ok", "ok"},
      {R"(["1","0","D","U",null,"q",1])", "trailing characters at line 1 column 27",
       "invalid length 7, expected fewer elements in array"},
      {R"({"qrUrl":"a","qrUrl":"b"})", "duplicate field `qrUrl` at line 1 column 20", "missing field `rin`"},
  });
  EtaSnapshot eta;
  eta.rin = "1";
  eta.branch_code = "0";
  eta.device_serial_number = "D";
  eta.uuid = "U";
  eta.qr_url = "q";
  EXPECT_EQ(
      json::to_json_text(eta),
      R"({"rin":"1","branchCode":"0","deviceSerialNumber":"D","uuid":"U","referenceUUID":null,"qrUrl":"q"})");
  // Leaving `referenceUUID` out and giving it null both read as none and equal `eta`, even though
  // the text writer emits it as null.
  for (const std::string& text :
       {no_qr.substr(0, no_qr.size() - 1) + R"(,"qrUrl":"q"})",
        no_qr.substr(0, no_qr.size() - 1) + R"(,"referenceUUID":null,"qrUrl":"q"})"}) {
    auto r = json::record_from_json_text<EtaSnapshot>(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, eta);
  }
}

}  // namespace
}  // namespace hub_core::model
