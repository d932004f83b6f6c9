/*
 * Each validation case starts from a fully valid body, changes one or two values, and checks
 * either that the body parses ("ok") or the exact path of the first fault. The cases cover
 * ordering rules as well as single rules: unknown keys before fields, fields in declared order,
 * earlier orders before later ones, order fields before kitchen lines, and orders before the
 * shift. A second test checks the values stored in the record on success. A third calls
 * parse_open_shift and parse_kitchen_line directly.
 */
#include "hub-core/lan/store/till_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::lan {
namespace {

using json::Value;

// In lower case; it is also the default `expected_till_id` passed by outcome, so the unchanged
// body's tillId matches.
constexpr std::string_view kTill = "9b2f6a3c-1d4e-4f5a-8b6c-7d8e9f0a1b2c";

std::string uuid(char fill) {
  // 36 copies of `fill` with dashes at 8, 13, 18 and 23. A non-hex fill such as 'g' gives a string
  // the identifier rule rejects (see "station id bad"), while 'A' gives an upper-case id that is
  // accepted.
  std::string text(36, fill);
  for (const std::size_t i : {8, 13, 18, 23}) text[i] = '-';
  return text;
}

Value parse(std::string_view text) {
  auto value = json::parse_json(text);
  // A text that fails to parse marks the test failed and yields a default Value, the same kind the
  // "null body" case uses.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value();
}

Value order(char id, std::string_view extra = "") {
  // `extra` is inserted just before the closing brace, so it must begin with a comma. The
  // tableName "Window" and the null sittingId exercise both forms of the optional fields.
  return parse(R"({"orderId":")" + uuid(id) + R"(","orderNumber":"A-17","orderType":"dine_in",)" +
               R"("tableId":")" + uuid('7') + R"(","tableName":"Window","sittingId":null,"status":"open",)" +
               R"("totalPiastres":12500,"lineCount":3,"revision":4,"updatedAt":"2024-01-01T09:59:00Z")" +
               std::string(extra) + "}");
}

Value kitchen_line(char id) {
  // The sentAt value has a fraction and a +02:00 offset, so the accepted timestamp forms include
  // both.
  return parse(R"({"lineId":")" + uuid(id) + R"(","name":"Shawarma","quantity":2,"stationId":")" + uuid('5') +
               R"(","notes":"no onions","sentAt":"2024-01-01T09:58:00.5+02:00","status":"fired"})");
}

// Three orders, the third with two kitchen lines, and a shift: every rule has
// a value to break.
Value valid_body() {
  json::Object body;
  body.insert_or_assign("tillId", Value(kTill));
  body.insert_or_assign("tillName", Value("  Bar 2  "));
  body.insert_or_assign("capturedAt", Value("2024-01-01T10:00:00Z"));
  // Only the third order gets kitchen lines; line_at and the kitchen-line cases rely on that
  // position.
  Value third = order('c');
  third.as_object().insert_or_assign("kitchenLines",
                                     Value(json::Array{kitchen_line('d'), kitchen_line('e')}));
  body.insert_or_assign("openOrders", Value(json::Array{order('a'), order('b'), std::move(third)}));
  // Every field of the shift is present, so deleting or breaking any one of them shows up as a
  // shift fault.
  body.insert_or_assign("openShift", parse(R"({"shiftId":")" + uuid('f') +
                                           R"(","openedAt":"2024-01-01T06:00:00Z","staffName":"Mona"})"));
  return Value(std::move(body));
}

json::Object& top(Value& body) {
  return body.as_object();
}
json::Object& order_at(Value& body, std::size_t i) {
  // Indexes into the body's `openOrders` array; cases that replace or erase that array must not
  // call it afterwards.
  return top(body).find("openOrders")->as_array()[i].as_object();
}
json::Object& line_at(Value& body, std::size_t j) {
  // Always reaches into order 2, the only order built with kitchen lines.
  return order_at(body, 2).find("kitchenLines")->as_array()[j].as_object();
}
json::Object& shift(Value& body) {
  return top(body).find("openShift")->as_object();
}
void erase(json::Object& object, std::string_view key) {
  // Removes every entry with the key, which turns a present field into a missing one.
  std::erase_if(object.entries(), [&](const json::Object::Entry& e) { return e.key == key; });
}
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}
Value copies(const Value& item, std::size_t n) {
  // The n copies share the same ids; the 300-order case expects "ok", so the parser does not
  // reject repeated ids.
  return Value(json::Array(n, item));
}

std::string outcome(const Value& body, std::string_view till = kTill) {
  // Collapses the result to "ok" or the fault path so each case can compare a single string.
  auto parsed = parse_till_snapshot(body, till);
  return parsed ? "ok" : parsed.error();
}

TEST(TillSnapshotValidation, FirstFaultByPath) {
  using Mutate = std::function<void(Value&)>;
  struct Case {
    std::string name;
    Mutate mutate;
    std::string want;
  };
  // 120 code points that take 240 bytes, which shows that name limits count characters rather than
  // bytes.
  const std::string arabic_120 = repeat("\u0628", 120);
  const Case cases[] = {
      {"valid", [](Value&) {}, "ok"},
      {"array body", [](Value& b) { b = Value(json::Array{}); }, "snapshot"},
      {"string body", [](Value& b) { b = Value("x"); }, "snapshot"},
      {"null body", [](Value& b) { b = Value(); }, "snapshot"},
      {"empty object", [](Value& b) { b = Value(json::Object{}); }, "tillId"},
      {"two unknown keys, smallest first",
       [](Value& b) {
         top(b).insert_or_assign("zeta", 1);
         top(b).insert_or_assign("alpha", 1);
         // Two unknown keys are added and tillId is removed, yet an unknown key is reported.
         // "alpha" wins over "zeta", which was inserted first, because the key check follows the
         // object's iteration order.
         erase(top(b), "tillId");  // unknown keys come before any field
       },
       "unknown:alpha"},
      {"unknown key in the second order before its fields",
       [](Value& b) {
         order_at(b, 1).insert_or_assign("alpha", 1);
         // orderId is also made invalid, yet the unknown key is reported, because the key check
         // precedes field reads.
         order_at(b, 1).insert_or_assign("orderId", 1);
       },
       "openOrders[1].unknown:alpha"},
      {"till id in another letter case",
       [](Value& b) {
         std::string upper(kTill);
         // Still a well-formed id, but the byte comparison with the expected id fails.
         std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
         top(b).insert_or_assign("tillId", Value(upper));
       },
       "tillId"},
      {"till id of 35", [](Value& b) { top(b).insert_or_assign("tillId", Value(kTill.substr(1))); },
       "tillId"},
      {"till id of 37", [](Value& b) { top(b).insert_or_assign("tillId", std::string(kTill) + "0"); },
       "tillId"},
      {"till id not a string", [](Value& b) { top(b).insert_or_assign("tillId", 7); }, "tillId"},
      {"till id braced",
       [](Value& b) { top(b).insert_or_assign("tillId", "{" + std::string(kTill.substr(2)) + "}"); },
       "tillId"},
      {"till name of spaces only", [](Value& b) { top(b).insert_or_assign("tillName", "   \u00a0"); },
       "tillName"},
      {"till name of 120 Arabic letters", [=](Value& b) { top(b).insert_or_assign("tillName", arabic_120); },
       "ok"},
      {"till name of 121 Arabic letters",
       [=](Value& b) { top(b).insert_or_assign("tillName", arabic_120 + "\u0628"); }, "tillName"},
      {"till name before the orders",
       [](Value& b) {
         // Both tillName and openOrders are broken; tillName is reported because it is read first.
         top(b).insert_or_assign("tillName", "");
         erase(top(b), "openOrders");
       },
       "tillName"},
      {"captured at without zone",
       [](Value& b) { top(b).insert_or_assign("capturedAt", "2024-01-01T10:00:00"); }, "capturedAt"},
      {"orders missing", [](Value& b) { erase(top(b), "openOrders"); }, "openOrders"},
      {"orders null", [](Value& b) { top(b).insert_or_assign("openOrders", Value()); }, "openOrders"},
      {"orders an object", [](Value& b) { top(b).insert_or_assign("openOrders", json::Object{}); },
       "openOrders"},
      {"no orders", [](Value& b) { top(b).insert_or_assign("openOrders", json::Array{}); }, "ok"},
      {"300 orders", [](Value& b) { top(b).insert_or_assign("openOrders", copies(order('a'), 300)); }, "ok"},
      {"301 orders", [](Value& b) { top(b).insert_or_assign("openOrders", copies(order('a'), 301)); },
       "openOrders"},
      {"an order that is no object", [](Value& b) { top(b).find("openOrders")->as_array()[1] = Value(1); },
       "openOrders[1]"},
      {"the first faulty order wins",
       [](Value& b) {
         // Order 1's status fault is reported, not order 2's bad orderId, because orders are read
         // in array order and reading stops at the first fault.
         order_at(b, 1).insert_or_assign("status", "closed");
         order_at(b, 2).insert_or_assign("orderId", "x");
       },
       "openOrders[1].status"},
      {"fields in declared order",
       [](Value& b) {
         // orderNumber is read before status, so it is reported even though status is also broken.
         order_at(b, 0).insert_or_assign("status", "closed");
         order_at(b, 0).insert_or_assign("orderNumber", " ");
       },
       "openOrders[0].orderNumber"},
      {"order number of 64",
       [](Value& b) { order_at(b, 0).insert_or_assign("orderNumber", std::string(64, 'n')); }, "ok"},
      {"order number of 65",
       [](Value& b) { order_at(b, 0).insert_or_assign("orderNumber", std::string(65, 'n')); },
       "openOrders[0].orderNumber"},
      {"order id missing", [](Value& b) { erase(order_at(b, 0), "orderId"); }, "openOrders[0].orderId"},
      {"order type Dine_In", [](Value& b) { order_at(b, 0).insert_or_assign("orderType", "Dine_In"); },
       "openOrders[0].orderType"},
      {"order type dine-in", [](Value& b) { order_at(b, 0).insert_or_assign("orderType", "dine-in"); },
       "openOrders[0].orderType"},
      {"table id not an identifier", [](Value& b) { order_at(b, 0).insert_or_assign("tableId", "table-1"); },
       "openOrders[0].tableId"},
      {"table name empty", [](Value& b) { order_at(b, 0).insert_or_assign("tableName", ""); }, "ok"},
      {"table name of 121",
       [](Value& b) { order_at(b, 0).insert_or_assign("tableName", std::string(121, 't')); },
       "openOrders[0].tableName"},
      {"table name a number", [](Value& b) { order_at(b, 0).insert_or_assign("tableName", 3); },
       "openOrders[0].tableName"},
      {"sitting id bad", [](Value& b) { order_at(b, 0).insert_or_assign("sittingId", ""); },
       "openOrders[0].sittingId"},
      {"order status paid", [](Value& b) { order_at(b, 0).insert_or_assign("status", "paid"); }, "ok"},
      {"total of 0", [](Value& b) { order_at(b, 0).insert_or_assign("totalPiastres", 0); }, "ok"},
      {"total of -1", [](Value& b) { order_at(b, 0).insert_or_assign("totalPiastres", -1); },
       "openOrders[0].totalPiastres"},
      {"total of i64 max",
       [](Value& b) { order_at(b, 0).insert_or_assign("totalPiastres", parse("9223372036854775807")); },
       "ok"},
      {"total past i64 max",
       [](Value& b) { order_at(b, 0).insert_or_assign("totalPiastres", parse("9223372036854775808")); },
       "openOrders[0].totalPiastres"},
      {"line count 1.0", [](Value& b) { order_at(b, 0).insert_or_assign("lineCount", parse("1.0")); },
       "openOrders[0].lineCount"},
      {"revision as text", [](Value& b) { order_at(b, 0).insert_or_assign("revision", "4"); },
       "openOrders[0].revision"},
      {"updated at 2023-02-29",
       [](Value& b) { order_at(b, 0).insert_or_assign("updatedAt", "2023-02-29T10:00:00Z"); },
       "openOrders[0].updatedAt"},
      {"kitchen lines null", [](Value& b) { order_at(b, 2).insert_or_assign("kitchenLines", Value()); },
       "ok"},
      {"kitchen lines an object",
       [](Value& b) { order_at(b, 2).insert_or_assign("kitchenLines", json::Object{}); },
       "openOrders[2].kitchenLines"},
      {"100 kitchen lines",
       [](Value& b) { order_at(b, 2).insert_or_assign("kitchenLines", copies(kitchen_line('d'), 100)); },
       "ok"},
      {"101 kitchen lines",
       [](Value& b) { order_at(b, 2).insert_or_assign("kitchenLines", copies(kitchen_line('d'), 101)); },
       "openOrders[2].kitchenLines"},
      {"kitchen lines after the order's fields",
       [](Value& b) {
         // kitchenLines is not an array, but updatedAt is read first and is reported.
         order_at(b, 2).insert_or_assign("kitchenLines", 1);
         order_at(b, 2).insert_or_assign("updatedAt", 1);
       },
       "openOrders[2].updatedAt"},
      {"a kitchen line that is no object",
       [](Value& b) { order_at(b, 2).find("kitchenLines")->as_array()[0] = Value("line"); },
       "openOrders[2].kitchenLines[0]"},
      {"unknown key in a kitchen line", [](Value& b) { line_at(b, 1).insert_or_assign("x", 1); },
       "openOrders[2].kitchenLines[1].unknown:x"},
      {"kitchen line status paid", [](Value& b) { line_at(b, 0).insert_or_assign("status", "paid"); },
       "openOrders[2].kitchenLines[0].status"},
      {"quantity 0", [](Value& b) { line_at(b, 0).insert_or_assign("quantity", 0); },
       "openOrders[2].kitchenLines[0].quantity"},
      {"quantity -1", [](Value& b) { line_at(b, 0).insert_or_assign("quantity", -1); },
       "openOrders[2].kitchenLines[0].quantity"},
      {"quantity 1.0", [](Value& b) { line_at(b, 0).insert_or_assign("quantity", parse("1.0")); },
       "openOrders[2].kitchenLines[0].quantity"},
      {"quantity 1e0", [](Value& b) { line_at(b, 0).insert_or_assign("quantity", parse("1e0")); },
       "openOrders[2].kitchenLines[0].quantity"},
      {"line name of 121", [=](Value& b) { line_at(b, 0).insert_or_assign("name", arabic_120 + "x"); },
       "openOrders[2].kitchenLines[0].name"},
      {"station id bad", [](Value& b) { line_at(b, 0).insert_or_assign("stationId", uuid('g')); },
       "openOrders[2].kitchenLines[0].stationId"},
      {"notes of 240", [](Value& b) { line_at(b, 0).insert_or_assign("notes", std::string(240, ' ')); },
       "ok"},
      {"notes of 241", [](Value& b) { line_at(b, 0).insert_or_assign("notes", std::string(241, ' ')); },
       "openOrders[2].kitchenLines[0].notes"},
      {"sent at with a ten-digit fraction",
       [](Value& b) { line_at(b, 1).insert_or_assign("sentAt", "2024-01-01T10:00:00.1234567890Z"); },
       "openOrders[2].kitchenLines[1].sentAt"},
      {"shift null", [](Value& b) { top(b).insert_or_assign("openShift", Value()); }, "ok"},
      {"shift missing", [](Value& b) { erase(top(b), "openShift"); }, "ok"},
      {"shift an array", [](Value& b) { top(b).insert_or_assign("openShift", json::Array{}); }, "openShift"},
      {"shift without staff name", [](Value& b) { erase(shift(b), "staffName"); }, "openShift.staffName"},
      {"unknown key in the shift",
       [](Value& b) {
         shift(b).insert_or_assign("x", 1);
         erase(shift(b), "shiftId");
       },
       "openShift.unknown:x"},
      {"shift id bad", [](Value& b) { shift(b).insert_or_assign("shiftId", 1); }, "openShift.shiftId"},
      {"opened at bad", [](Value& b) { shift(b).insert_or_assign("openedAt", "2024-01-01T10:00:00+0200"); },
       "openShift.openedAt"},
      {"orders before the shift",
       [](Value& b) {
         // Both an order and the shift are broken; the order is reported because the shift is
         // checked last.
         shift(b).insert_or_assign("openedAt", 1);
         order_at(b, 2).insert_or_assign("revision", -1);
       },
       "openOrders[2].revision"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh body, so changes from one case never carry into the next.
    Value body = valid_body();
    c.mutate(body);
    EXPECT_EQ(outcome(body), c.want) << c.name;
  }
}

TEST(TillSnapshotValidation, TheRecordHoldsTrimmedNamesTheInstantAndTheTextsAsSent) {
  Value body = valid_body();
  // An empty table name is kept as an empty string, while the null one on the next line becomes
  // nullopt.
  order_at(body, 0).insert_or_assign("tableName", "");
  order_at(body, 1).insert_or_assign("tableName", Value());
  // The leading ideographic space and trailing tab are trimmed away, leaving "B-9".
  order_at(body, 1).insert_or_assign("orderNumber", " \u3000B-9\t");
  order_at(body, 2).find("kitchenLines")->as_array()[1].as_object().insert_or_assign("notes", "  as sent ");
  shift(body).insert_or_assign("staffName", "\u00a0Mona Saleh ");
  std::string mixed_case = uuid('A');
  // The upper-case order id is accepted and stored unchanged; only tillId is compared with an
  // expected value.
  order_at(body, 0).insert_or_assign("orderId", mixed_case);

  auto parsed = parse_till_snapshot(body, kTill);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->till_id, kTill);
  EXPECT_EQ(parsed->till_name, "Bar 2");
  EXPECT_EQ(parsed->captured_at, "2024-01-01T10:00:00Z");
  // 2024-01-01T00:00:00Z is 1,704,067,200 s. Adding 36,000 s for 10:00 gives 1,704,103,200 s,
  // which is 1,704,103,200,000 ms.
  EXPECT_EQ(parsed->captured_at_ms, 1'704'103'200'000);
  ASSERT_EQ(parsed->open_orders.size(), 3u);
  EXPECT_EQ(parsed->open_orders[0].order_id, mixed_case);
  EXPECT_EQ(parsed->open_orders[0].table_name, "");
  EXPECT_EQ(parsed->open_orders[1].table_name, std::nullopt);
  EXPECT_EQ(parsed->open_orders[1].sitting_id, std::nullopt);
  EXPECT_EQ(parsed->open_orders[1].order_number, "B-9");
  EXPECT_TRUE(parsed->open_orders[0].kitchen_lines.empty());
  ASSERT_EQ(parsed->open_orders[2].kitchen_lines.size(), 2u);
  const auto& line = parsed->open_orders[2].kitchen_lines[1];
  EXPECT_EQ(line.line_id, uuid('e'));
  EXPECT_EQ(line.quantity, 2);
  EXPECT_EQ(line.station_id, uuid('5'));
  // Notes keep their surrounding spaces, unlike names, which are trimmed.
  EXPECT_EQ(line.notes, "  as sent ");
  // The timestamp text is stored exactly as sent, including its fraction and offset.
  EXPECT_EQ(line.sent_at, "2024-01-01T09:58:00.5+02:00");
  EXPECT_EQ(line.status, model::LiveKitchenLineStatus::Fired);
  EXPECT_EQ(parsed->open_orders[2].order_type, model::LiveOrderType::DineIn);
  EXPECT_EQ(parsed->open_orders[2].total_piastres, 12500);
  ASSERT_TRUE(parsed->open_shift.has_value());
  // The leading no-break space is trimmed along with the trailing space.
  EXPECT_EQ(parsed->open_shift->staff_name, "Mona Saleh");
  EXPECT_EQ(parsed->open_shift->opened_at, "2024-01-01T06:00:00Z");
}

TEST(TillSnapshotValidation, TheParts) {
  // Null gives an empty optional rather than an error.
  EXPECT_EQ(parse_open_shift(Value()), std::nullopt);
  EXPECT_EQ(parse_open_shift(Value(json::Array{})).error(), "openShift");
  auto line = parse_kitchen_line("openOrders[4]", 7, parse(R"({"status":"sent"})"));
  // The error path is built from the parent path and index given. lineId is reported because it is
  // the first field read, ahead of the status that is present.
  EXPECT_EQ(line.error(), "openOrders[4].kitchenLines[7].lineId");
}

}  // namespace
}  // namespace hub_core::lan
