/*
 * Checks `ReceiptSnapshot` reading and writing on two paths: direct text reading, which reports a
 * line and column, and `parse_json` followed by `receipt_snapshot_from_value`, which reports no
 * position. The cases cover the 39-position array form, a null for each key, errors in object
 * form, the fifteen keys a minimal snapshot writes, a full round trip through both writers and
 * both readers, key-to-index lookup, and error positions for a snapshot nested in a
 * `PrintJobRequest`.
 */
#include "hub-core/model/receipt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub-core/json/writer.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::at_column;

// The outcome comes back as one string, either "ok" or the error text, so each case needs only a
// single comparison.
std::string text_result(std::string_view text) {
  return testing::text_outcome<ReceiptSnapshot>(text);
}

std::string value_result(std::string_view text) {
  return testing::value_outcome<ReceiptSnapshot>(text);
}

// One element of the right form for each of the 39 positions.
std::vector<std::string> positional_elements() {
  // Positions follow declared field order. Index 0 is the kind, 2 the business name and 5 the
  // receipt number. Indices 13 to 18 hold booleans alternating true then false, and 21 holds a
  // boolean. Index 33 holds the lines, 34 a null discount, 35 the VAT total and 36 the total.
  // Index 37 holds the payments and 38 the e-receipt block in array form. Index 32, the Arabic
  // pager caption, reads below as `t32`.
  std::vector<std::string> e = {R"("refund")", "true", R"("Shop")", R"("Main")", R"("A")", "7", R"("17")"};
  for (int i = 7; i <= 12; ++i) e.push_back("\"t" + std::to_string(i) + "\"");
  for (int i = 13; i <= 18; ++i) e.push_back(i % 2 ? "true" : "false");
  e.push_back(R"("https://s")");
  e.push_back(R"("cap")");
  e.push_back("false");
  for (int i = 22; i <= 32; ++i) e.push_back("\"t" + std::to_string(i) + "\"");
  e.push_back(R"([{"quantity":1,"lineTotalPiastres":100}])");
  e.push_back("null");
  e.push_back("14");
  e.push_back("100");
  e.push_back(R"([["cash",null,100]])");
  e.push_back(R"(["1","0","D","U",null,"q"])");
  return e;
}

TEST(ReceiptSnapshot, ArrayLengthsOnBothPaths) {
  const auto all = positional_elements();
  ASSERT_EQ(all.size(), 39u);
  // The reported length is the first required position not reached. With 0 to 2 elements that is
  // `businessName` at 2. With 3 to 36 elements it is `totalPiastres` at 36, because every position
  // between the two may be left out.
  const std::string short_2 = "invalid length 2, expected struct ReceiptSnapshot with 39 elements";
  const std::string short_36 = "invalid length 36, expected struct ReceiptSnapshot with 39 elements";
  struct Case {
    std::size_t n;
    std::string on_text;  // without the position
    std::string on_value;
  };
  const Case cases[] = {
      {0, short_2, short_2},
      {2, short_2, short_2},
      {3, short_36, short_36},
      {36, short_36, short_36},
      {37, "ok", "ok"},
      {38, "ok", "ok"},
      {39, "ok", "ok"},
      {40, "trailing characters", "invalid length 40, expected fewer elements in array"},
      {41, "trailing characters", "invalid length 41, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    std::string text = "[";
    // Right after the comma before index 39, the text's size is the 0-based offset of the next
    // byte, so adding one gives its 1-based column.
    std::size_t surplus_at = 0;  // column of the 40th element's first byte
    for (std::size_t i = 0; i < c.n; ++i) {
      if (i != 0) text += ",";
      if (i == 39) surplus_at = text.size() + 1;
      // Positions past 38 get a bare 0, which only needs to exist to trigger the surplus check.
      text += i < all.size() ? all[i] : "0";
    }
    text += "]";
    std::string on_text = c.on_text;
    // A length error is placed at the closing bracket, which is the last byte; surplus is placed
    // at the first byte of the 40th element.
    if (on_text.starts_with("invalid length")) on_text += at_column(text.size());
    if (on_text == "trailing characters") on_text += at_column(surplus_at);
    EXPECT_EQ(text_result(text), on_text) << c.n;
    EXPECT_EQ(value_result(text), c.on_value) << c.n;
  }

  std::string text = "[";
  for (std::size_t i = 0; i < 37; ++i) text += (i ? "," : "") + all[i];
  text += "]";
  // Thirty-seven elements end right after `totalPiastres`, so `payments` stays empty and `eta`
  // stays none.
  auto r = json::record_from_json_text<ReceiptSnapshot>(text);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->kind, ReceiptKind::Refund);
  EXPECT_EQ(r->receipt_number, 7);
  EXPECT_EQ(r->show_cashier, true);
  EXPECT_EQ(r->show_order_type, false);
  EXPECT_EQ(r->pager_qr_caption_ar, "t32");
  EXPECT_EQ(r->lines.size(), 1u);
  EXPECT_EQ(r->discount_total_piastres, std::nullopt);
  EXPECT_EQ(r->total_piastres, 100);
  EXPECT_TRUE(r->payments.empty());
  EXPECT_EQ(r->eta, std::nullopt);
}

// Each key given null, first in an object that otherwise holds the two
// required keys: optional keys read none, the others refuse it.
TEST(ReceiptSnapshot, NullForEachKey) {
  // `kind` has no single expected type, because its error differs by path, so it is checked
  // separately below.
  const std::string types_refusing_null[][2] = {
      {"kind", ""},  // per path below
      {"isTraining", "a boolean"},
      {"businessName", "a string"},
      {"branchName", "a string"},
      {"tillLetter", "a string"},
      {"orderNumber", "a string"},
      {"lines", "a sequence"},
      {"vatTotalPiastres", "i64"},
      {"totalPiastres", "i64"},
      {"payments", "a sequence"},
  };
  const ReceiptSnapshot base =
      *json::record_from_json_text<ReceiptSnapshot>(R"({"businessName":"B","totalPiastres":1})");
  for (std::size_t index = 0; index < 39; ++index) {
    std::string key;
    // `with_field` passes the field at `index` to the callback, which keeps only the key, so the
    // loop visits all 39 declared fields.
    json::detail::with_field<ReceiptSnapshot>(index, [&](const auto& f) -> json::Status {
      key = f.key;
      return {};
    });
    // The null key comes first, so the position where its value ends depends only on the key's
    // length.
    std::string text = "{\"" + key + "\":null";
    if (key != "businessName") text += R"(,"businessName":"B")";
    if (key != "totalPiastres") text += R"(,"totalPiastres":1)";
    text += "}";
    // For `kind` that is 4 + 8 = 12, the last `l` of null.
    const std::size_t null_end = key.size() + 8;  // {"key":null

    std::string expected;
    for (const auto& [k, e] : types_refusing_null)
      if (k == key) expected = e;
    // For `kind` the text path stops at column 9, the first byte of null, with `expected value`,
    // while the value path wants a string or a map.
    if (key == "kind") {
      EXPECT_EQ(text_result(text), "expected value" + at_column(null_end - 3));
      EXPECT_EQ(value_result(text), "invalid type: null, expected string or map");
    } else if (!expected.empty()) {
      EXPECT_EQ(text_result(text), "invalid type: null, expected " + expected + at_column(null_end)) << key;
      EXPECT_EQ(value_result(text), "invalid type: null, expected " + expected) << key;
    } else {
      for (int path = 0; path < 2; ++path) {
        auto r = path == 0 ? json::record_from_json_text<ReceiptSnapshot>(text)
                           : receipt_snapshot_from_value(*json::parse_json(text));
        ASSERT_TRUE(r) << key << ": " << r.error().text();
        EXPECT_EQ(*r, base) << key;
      }
    }
  }
}

// Missing keys are named in declared order, so `businessName` is reported even when
// `totalPiastres` is also absent. `1e2` is the floating point 100.0 and is refused as i64. `kind`
// matches `sale` and `refund` exactly, and it also accepts a map keyed by the variant. Unknown
// keys are skipped, whatever their case and even when repeated.
TEST(ReceiptSnapshot, ObjectReadCases) {
  struct Case {
    std::string text;
    std::string on_text;
    std::string on_value;
  };
  // `both` supplies the two required keys, so each case isolates a single fault.
  const std::string both = R"("businessName":"B","totalPiastres":1)";
  const Case cases[] = {
      {"{}", "missing field `businessName`" + at_column(2), "missing field `businessName`"},
      {R"({"totalPiastres":1})", "missing field `businessName`" + at_column(19),
       "missing field `businessName`"},
      {R"({"businessName":"B"})", "missing field `totalPiastres`" + at_column(20),
       "missing field `totalPiastres`"},
      {R"({"BusinessName":"B","totalPiastres":1})", "missing field `businessName`" + at_column(38),
       "missing field `businessName`"},
      {R"({"headerText":null,"headerText":"x",)" + both + "}", "duplicate field `headerText`" + at_column(31),
       "ok"},
      {R"({"businessName":"B","businessName":"B","totalPiastres":1})",
       "duplicate field `businessName`" + at_column(34), "ok"},
      {R"({"x":1,"x":[{"a":{}}],"Kind":5,)" + both + "}", "ok", "ok"},
      {R"({"x":[1,}, )" + both + "}", "expected value" + at_column(9),
       "parse: expected value" + at_column(9)},
      // Text order on the text path, key order on the value path.
      {R"({"totalPiastres":"x","branchName":5,"businessName":"B"})",
       "invalid type: string \"x\", expected i64" + at_column(20),
       "invalid type: integer `5`, expected a string"},
      {R"({"isTraining":1})", "invalid type: integer `1`, expected a boolean" + at_column(15),
       "invalid type: integer `1`, expected a boolean"},
      {R"({"totalPiastres":12.5,"businessName":"B"})",
       "invalid type: floating point `12.5`, expected i64" + at_column(21),
       "invalid type: floating point `12.5`, expected i64"},
      {R"({"totalPiastres":1e2,"businessName":"B"})",
       "invalid type: floating point `100.0`, expected i64" + at_column(20),
       "invalid type: floating point `100.0`, expected i64"},
      {R"({"totalPiastres":9223372036854775808,"businessName":"B"})",
       "invalid value: integer `9223372036854775808`, expected i64" + at_column(36),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"Sale",)" + both + "}",
       "unknown variant `Sale`, expected `sale` or `refund`" + at_column(14),
       "unknown variant `Sale`, expected `sale` or `refund`"},
      {R"({"kind":{"refund":null},)" + both + "}", "ok", "ok"},
      {R"({"eta":5,)" + both + "}", "invalid type: integer `5`, expected struct EtaSnapshot" + at_column(8),
       "invalid type: integer `5`, expected struct EtaSnapshot"},
      {R"({"lines":[{"quantity":1,"lineTotalPiastres":1},{"lineTotalPiastres":1}],)" + both + "}",
       "missing field `quantity`" + at_column(70), "missing field `quantity`"},
      {R"({"lines":[5],)" + both + "}",
       "invalid type: integer `5`, expected struct ReceiptLine" + at_column(11),
       "invalid type: integer `5`, expected struct ReceiptLine"},
      {R"("snapshot")", "invalid type: string \"snapshot\", expected struct ReceiptSnapshot" + at_column(10),
       "invalid type: string \"snapshot\", expected struct ReceiptSnapshot"},
      {"5", "invalid type: integer `5`, expected struct ReceiptSnapshot" + at_column(1),
       "invalid type: integer `5`, expected struct ReceiptSnapshot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_result(c.text), c.on_text) << c.text;
    EXPECT_EQ(value_result(c.text), c.on_value) << c.text;
  }

  // The map form of `kind` reads as `Refund` through a value as well.
  auto refund = receipt_snapshot_from_value(*json::parse_json(R"({"kind":{"refund":null},)" + both + "}"));
  ASSERT_TRUE(refund);
  EXPECT_EQ(refund->kind, ReceiptKind::Refund);
  // On the value path a repeated `businessName` keeps the later value, `second`.
  auto repeated = receipt_snapshot_from_value(
      *json::parse_json(R"({"businessName":"first","businessName":"second","totalPiastres":1})"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->business_name, "second");
}

TEST(ReceiptSnapshot, MinimalSnapshotReadsAsDefaultsAndWritesFifteenKeys) {
  const std::string text = R"({"businessName":"B","totalPiastres":100})";
  // Only the two required keys are given, so every other field reads as it does in a default
  // snapshot. Both writers then emit the same fifteen keys, with null for none.
  for (int path = 0; path < 2; ++path) {
    auto r = path == 0 ? json::record_from_json_text<ReceiptSnapshot>(text)
                       : receipt_snapshot_from_value(*json::parse_json(text));
    ASSERT_TRUE(r) << r.error().text();
    ReceiptSnapshot expected;
    expected.business_name = "B";
    expected.total_piastres = 100;
    EXPECT_EQ(*r, expected);
    std::string out;
    write_receipt_snapshot_json(out, *r);
    EXPECT_EQ(
        out,
        R"({"kind":"sale","isTraining":false,"businessName":"B","branchName":"","tillLetter":"",)"
        R"("receiptNumber":null,"orderNumber":"","headerText":null,"footerText":null,"lines":[],)"
        R"("discountTotalPiastres":null,"vatTotalPiastres":0,"totalPiastres":100,"payments":[],"eta":null})");
    EXPECT_EQ(json::json_value_to_text(receipt_snapshot_to_value(*r)),
              R"({"branchName":"","businessName":"B","discountTotalPiastres":null,"eta":null,)"
              R"("footerText":null,"headerText":null,"isTraining":false,"kind":"sale","lines":[],)"
              R"("orderNumber":"","payments":[],"receiptNumber":null,"tillLetter":"",)"
              R"("totalPiastres":100,"vatTotalPiastres":0})");
  }

  // The three flags set here appear in the written text, just before `lines` in declared order.
  ReceiptSnapshot s;
  s.kind = ReceiptKind::Refund;
  s.is_training = true;
  s.business_name = "Shop";
  s.show_customer = true;
  s.show_vat_line = false;
  s.show_pager_qr = true;
  const std::string written = json::to_json_text(s);
  EXPECT_TRUE(written.starts_with(R"({"kind":"refund","isTraining":true,)")) << written;
  EXPECT_NE(written.find(R"("showCustomer":true,"showVatLine":false,"showPagerQr":true,"lines")"),
            std::string::npos)
      << written;
}

// Every optional field is present, with edge values: a negative receipt number, escaped quotes, a
// newline, a tab and a control byte, Arabic text, empty and single-space strings, a negative
// quantity and option delta, and the lowest int64 total.
ReceiptSnapshot full_snapshot() {
  ReceiptSnapshot s;
  s.kind = ReceiptKind::Refund;
  s.is_training = true;
  s.business_name = "متجر \"Tavro\"";
  s.branch_name = "Main";
  s.till_letter = "A";
  s.receipt_number = -3;
  s.order_number = "17";
  s.order_type = "dine_in";
  s.customer_name = "";
  s.cashier_name = "Mona";
  s.shop_name_line = "Shop line";
  s.header_text = "Header\nsecond line";
  s.footer_text = "Footer\t\u0001";
  s.show_cashier = false;
  s.show_order_type = true;
  s.show_customer = false;
  s.show_vat_line = true;
  s.show_pager_qr = false;
  s.show_social_qr = true;
  s.social_qr_url = "https://social";
  s.social_qr_caption = " ";
  s.show_loyalty_qr = true;
  s.loyalty_qr_url = "https://loyalty";
  s.loyalty_qr_caption_en = "Join";
  s.loyalty_qr_caption_ar = "انضم";
  s.order_type_dine_in_en = "Hall";
  s.order_type_dine_in_ar = "صالة";
  s.order_type_takeaway_en = "Out";
  s.order_type_takeaway_ar = "تيك";
  s.order_type_delivery_en = "Home";
  s.order_type_delivery_ar = "توصيل";
  s.pager_qr_caption_en = "Pager";
  s.pager_qr_caption_ar = "نداء";
  ReceiptLine line;
  line.serials = {SoldSerial{"SN1", {"35000", "35001"}}, SoldSerial{"SN2", {}}};
  line.warranty_until = "2027-12-31";
  line.item_name_en = "Phone";
  line.item_name_ar = "هاتف";
  line.quantity = 1.5;
  line.line_total_piastres = 1'250'000;
  // Aggregate initialisers follow member order: `LineOption` takes the English name, the Arabic
  // name, then the delta.
  line.options_snapshot = {LineOption{"Case", std::nullopt, 750}, LineOption{std::nullopt, "غطاء", -5}};
  ReceiptLine plain;
  plain.quantity = -1;
  plain.line_total_piastres = 0;
  s.lines = {line, plain};
  s.discount_total_piastres = 0;
  s.vat_total_piastres = 175'000;
  // The positive literal one above the int64 maximum has no signed 64-bit type, so the lowest
  // value is built as maximum-magnitude minus one.
  s.total_piastres = -9'223'372'036'854'775'807 - 1;
  s.payments = {ReceiptPayment{"custom", "Voucher", 100}, ReceiptPayment{"cash", std::nullopt, 200}};
  // The fields in member order are rin, branch code, device serial, uuid, reference uuid and QR
  // URL.
  s.eta = EtaSnapshot{"100200300", "0", "POS-1", "u-1", "u-0", "https://eta/q?x=1"};
  return s;
}

// Both writers, then both readers, on a snapshot with every optional key
// present and on one with every optional key none.
TEST(ReceiptSnapshot, RoundTripsThroughBothWritersAndReaders) {
  ReceiptSnapshot minimal;
  minimal.business_name = "B";
  for (const ReceiptSnapshot& s : {full_snapshot(), minimal}) {
    std::string text;
    write_receipt_snapshot_json(text, s);
    const json::Value value = receipt_snapshot_to_value(s);
    const std::string value_text = json::json_value_to_text(value);
    // The text writer's output, once parsed, must equal the value writer's result, so the two
    // writers agree on every key and value.
    ASSERT_EQ(value, *json::parse_json(text)) << "the writers disagree";

    // Each text must read back equal and leave the reader exactly at its end, with nothing left
    // unread.
    for (const std::string& input : {text, value_text}) {
      json::TextReader reader(input);
      auto from_text = receipt_snapshot_from_json(reader);
      ASSERT_TRUE(from_text) << from_text.error().text();
      EXPECT_EQ(*from_text, s);
      EXPECT_EQ(reader.pos(), input.size());
    }
    auto from_value = receipt_snapshot_from_value(value);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, s);
  }
  // All 39 keys are written when every optional field is set, and fifteen when none is.
  EXPECT_EQ(receipt_snapshot_to_value(full_snapshot()).as_object().size(), 39u);
  EXPECT_EQ(receipt_snapshot_to_value(minimal).as_object().size(), 15u);
}

// Lookup is exact, so a different case or a trailing space gives the field count, 39 or 6 here.
// `"quantity\0"` converts to `std::string_view` through its `const char*`, which stops at the
// first NUL, so the key is plain `quantity`.
TEST(ReceiptSnapshot, FieldIndex) {
  EXPECT_EQ(receipt_snapshot_field_index("kind"), 0u);
  EXPECT_EQ(receipt_snapshot_field_index("showLoyaltyQr"), 21u);
  EXPECT_EQ(receipt_snapshot_field_index("eta"), 38u);
  EXPECT_EQ(receipt_snapshot_field_index("Eta"), 39u);
  EXPECT_EQ(receipt_snapshot_field_index("eta "), 39u);
  EXPECT_EQ(receipt_line_field_index("optionsSnapshot"), 6u);
  EXPECT_EQ(receipt_line_field_index("quantity\0"), 4u);
  EXPECT_EQ(eta_snapshot_field_index("referenceUUID"), 4u);
  EXPECT_EQ(eta_snapshot_field_index("referenceUuid"), 6u);
}

// Errors deep inside a request's snapshot are positioned in the whole text,
// over several lines.
TEST(ReceiptSnapshot, ErrorsInsideANestedSnapshotArePositionedInTheWholeText) {
  const std::string head =
      "{\"id\":\"j1\",\"actionId\":\"a1\",\"printerId\":\"p1\",\"jobKind\":\"receipt\",\n \"snapshot\": "
      "{\"businessName\":\"B\",\n  \"totalPiastres\":1,\n";
  struct Case {
    std::string tail;
    std::string error;
  };
  const Case cases[] = {
      {R"(  "lines":[{"quantity":1}]}})", "missing field `lineTotalPiastres` at line 4 column 25"},
      {R"(  "lines":[{"quantity":1,"lineTotalPiastres":1,"serials":[{"serial":"a","serial" :1}]}]}})",
       "duplicate field `serial` at line 4 column 80"},
      {R"(  "eta":["1","0","D","U"]}})",
       "invalid length 5, expected struct EtaSnapshot with 6 elements at line 4 column 25"},
      {R"(  "payments":[["cash",null,1.0]]}})",
       "invalid type: floating point `1.0`, expected i64 at line 4 column 30"},
      {R"(  "lines":[{"quantity":1e999,"lineTotalPiastres":1}]}})",
       "number out of range at line 4 column 28"},
      {"  \"isTraining\":false}\n,\"snapshot\":null}", "duplicate field `snapshot` at line 5 column 11"},
      {R"(  "isTraining":false} "x"})", "expected `,` or `}` at line 4 column 23"},
  };
  for (const auto& c : cases) {
    auto r = json::record_from_json_text<PrintJobRequest>(head + c.tail);
    ASSERT_FALSE(r) << c.tail;
    EXPECT_EQ(r.error().text(), c.error) << c.tail;
  }
  // A complete snapshot reads into the request, and a null `snapshot` reads as none.
  auto ok = json::record_from_json_text<PrintJobRequest>(head + "  \"lines\":[]}}");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_TRUE(ok->snapshot);
  EXPECT_EQ(ok->snapshot->business_name, "B");
  auto none = json::record_from_json_text<PrintJobRequest>(
      R"({"id":"j","actionId":"a","printerId":"p","jobKind":"receipt","snapshot":null})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->snapshot, std::nullopt);
}

}  // namespace
}  // namespace hub_core::model
