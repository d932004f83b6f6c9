/*
 * Tests the live records (kitchen line, open order, open shift, stored payload, till view) against
 * exact outcomes. Each record is read from object and array text, with errors checked by message
 * and by line and column. The stored payload is checked for its written text, and that this text
 * reads back equal. The per-record value writers are checked for key order and for which keys they
 * leave out. The key matchers are checked for exactness.
 */
#include "hub-core/model/live.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/writer.hpp"

namespace hub_core::model {
namespace {

// A complete kitchen line in object form: every key is present, and stationId and notes are null.
constexpr std::string_view kLine =
    R"({"lineId":"l1","name":"Shawarma","quantity":2,"stationId":null,"notes":null,"sentAt":"2026-01-01T10:00:00Z","status":"sent"})";
// An order object with no closing brace, so a case can end it with "}" or append a kitchenLines
// entry first.
constexpr std::string_view kOrderHead =
    R"({"orderId":"o1","orderNumber":"A-17","orderType":"dine_in","tableId":"t1","tableName":"Window","sittingId":null,)"
    R"("status":"open","totalPiastres":12500,"lineCount":3,"revision":4,"updatedAt":"2026-01-01T10:01:00Z")";

// Turns a read into "ok" or the reader's error text, so that each table row compares two strings.
template <class T>
std::string read_text_error(std::string_view text) {
  auto r = json::record_from_json_text<T>(text);
  return r ? "ok" : r.error().text();
}

TEST(LiveRecords, ReadCases) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Six values, one short of the seven a line needs; the length error lands on the closing bracket
  // at column 26.
  const std::string line_array6 = R"(["l1","n",1,null,null,"t"])";
  // Rows check several rules. stationId and notes may be left out. A missing key is reported at
  // the object's closing brace, and sentAt, declared before status, is named first. 2.0 is refused
  // even though it is whole, while -5 is accepted because quantity has no range check. A null
  // status fails as "expected value". Variant names must match exactly. An unknown key is skipped
  // however deeply its value nests.
  const Case line_cases[] = {
      {std::string(kLine), "ok"},
      {R"({"lineId":"l","name":"n","quantity":1,"sentAt":"t","status":"fired"})", "ok"},
      {"{}", "missing field `lineId` at line 1 column 2"},
      {R"({"lineId":"l","name":"n","quantity":1})", "missing field `sentAt` at line 1 column 38"},
      {R"({"lineId":"l","name":"n","quantity":2.0,"sentAt":"t","status":"sent"})",
       "invalid type: floating point `2.0`, expected i64 at line 1 column 39"},
      {R"({"lineId":"l","name":"n","quantity":-5,"sentAt":"t","status":"sent"})", "ok"},
      {R"({"lineId":"l","name":"n","quantity":1,"sentAt":"t","status":null})",
       "expected value at line 1 column 61"},
      {R"({"lineId":"l","name":"n","quantity":1,"sentAt":"t","status":"done"})",
       "unknown variant `done`, expected one of `sent`, `fired`, `cancelled` at line 1 column 66"},
      {line_array6, "invalid length 6, expected struct LiveKitchenLine with 7 elements at line 1 column 26"},
      {R"(["l1","n",1,null,null,"t","sent"])", "ok"},
      {R"({"lineId":"l","extra":[[{"x":1}]],"name":"n","quantity":1,"sentAt":"t","status":"sent"})", "ok"},
      {"7", "invalid type: integer `7`, expected struct LiveKitchenLine at line 1 column 1"},
  };
  // Streaming the text makes a failing row name its input.
  for (const auto& c : line_cases) EXPECT_EQ(read_text_error<LiveKitchenLine>(c.text), c.want) << c.text;

  const std::string head(kOrderHead);
  // kitchenLines may be left out or be empty but not null. The array form accepts 11 values, which
  // leaves kitchenLines empty, but refuses 10, and its error counts 12 fields.
  const Case order_cases[] = {
      {head + "}", "ok"},
      {head + R"(,"kitchenLines":[]})", "ok"},
      {head + R"(,"kitchenLines":null})", "invalid type: null, expected a sequence at line 1 column 231"},
      {"{}", "missing field `orderId` at line 1 column 2"},
      {R"(["o","1","takeaway",null,null,null,"held",0,0,0,"t"])", "ok"},
      {R"(["o","1","takeaway",null,null,null,"held",0,0,0])",
       "invalid length 10, expected struct LiveOpenOrder with 12 elements at line 1 column 48"},
  };
  for (const auto& c : order_cases) EXPECT_EQ(read_text_error<LiveOpenOrder>(c.text), c.want) << c.text;

  // A shift has three fields, and shiftId is the first one checked.
  EXPECT_EQ(read_text_error<LiveOpenShift>("{}"), "missing field `shiftId` at line 1 column 2");
  EXPECT_EQ(read_text_error<LiveOpenShift>(R"(["s","t"])"),
            "invalid length 2, expected struct LiveOpenShift with 3 elements at line 1 column 9");
}

TEST(LiveRecords, OptionalAndDefaultedFieldsReadAsNone) {
  // Array form: the null stationId becomes nullopt and the string notes becomes a value.
  auto line =
      json::record_from_json_text<LiveKitchenLine>(R"(["l1","n",1,null,"no onions","t","cancelled"])");
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(line->station_id, std::nullopt);
  EXPECT_EQ(line->notes, "no onions");
  EXPECT_EQ(line->status, LiveKitchenLineStatus::Cancelled);

  // With no kitchenLines key the list reads empty, and a null sittingId reads as nullopt.
  auto order = json::record_from_json_text<LiveOpenOrder>(std::string(kOrderHead) + "}");
  ASSERT_TRUE(order);
  EXPECT_TRUE(order->kitchen_lines.empty());
  EXPECT_EQ(order->sitting_id, std::nullopt);
  EXPECT_EQ(order->table_name, "Window");
}

// The values probe the writer. The quotes in the table name must be escaped, and the line name is
// non-ASCII. The total, 2^53 + 1, is above the largest integer a double holds exactly, so the
// exact digits in the text show it was never written through a double.
StoredPayload sample_payload() {
  StoredPayload p;
  LiveOpenOrder order;
  order.order_id = "o1";
  order.order_number = "A-17";
  order.order_type = LiveOrderType::Delivery;
  order.table_name = "Terrace \"2\"";
  order.status = LiveOrderStatus::Sent;
  order.total_piastres = 9'007'199'254'740'993;
  order.line_count = 2;
  order.revision = 7;
  order.updated_at = "2026-01-01T10:01:00.000Z";
  // Aggregate order: lineId, name, quantity, stationId, notes, sentAt, status.
  order.kitchen_lines.push_back(
      {"l1", "كبة", 3, "s1", std::nullopt, "2026-01-01T10:00:00.000Z", LiveKitchenLineStatus::Fired});
  p.open_orders.push_back(order);
  // The second order is the first one with no lines, so its written form must lack the
  // kitchenLines key.
  LiveOpenOrder bare = order;
  bare.order_id = "o2";
  bare.kitchen_lines.clear();
  p.open_orders.push_back(bare);
  // Aggregate order: shiftId, openedAt, staffName.
  p.open_shift = LiveOpenShift{"sh1", "2026-01-01T08:00:00.000Z", "Mona"};
  return p;
}

TEST(LiveRecords, StoredPayloadWrittenFormAndRoundTrip) {
  const StoredPayload p = sample_payload();
  // The stored text keeps keys in declared order, not sorted. It writes a null tableId, but leaves
  // out kitchenLines for the order that has none.
  const std::string text = stored_payload_text(p);
  EXPECT_EQ(
      text,
      R"({"openOrders":[{"orderId":"o1","orderNumber":"A-17","orderType":"delivery","tableId":null,)"
      R"("tableName":"Terrace \"2\"","sittingId":null,"status":"sent","totalPiastres":9007199254740993,)"
      R"("lineCount":2,"revision":7,"updatedAt":"2026-01-01T10:01:00.000Z","kitchenLines":[{"lineId":"l1",)"
      R"("name":"كبة","quantity":3,"stationId":"s1","notes":null,"sentAt":"2026-01-01T10:00:00.000Z",)"
      R"("status":"fired"}]},{"orderId":"o2","orderNumber":"A-17","orderType":"delivery","tableId":null,)"
      R"("tableName":"Terrace \"2\"","sittingId":null,"status":"sent","totalPiastres":9007199254740993,)"
      R"("lineCount":2,"revision":7,"updatedAt":"2026-01-01T10:01:00.000Z"}],)"
      R"("openShift":{"shiftId":"sh1","openedAt":"2026-01-01T08:00:00.000Z","staffName":"Mona"}})");
  // Reading the written text back must give the same payload, field for field.
  auto back = read_stored_payload(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);

  StoredPayload empty;
  // An empty payload still writes both keys: an empty list and a null shift.
  EXPECT_EQ(stored_payload_text(empty), R"({"openOrders":[],"openShift":null})");
  EXPECT_EQ(read_stored_payload(stored_payload_text(empty)), empty);
}

TEST(LiveRecords, StoredPayloadReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // openShift may be left out but openOrders may not. The text reader refuses a repeated key,
  // reporting it at the end of the second key. The array form needs both values. Anything after
  // the value is an error, and empty input fails at column 0. A nested order is checked for its
  // required fields, so a missing revision fails the whole payload.
  const Case cases[] = {
      {R"({"openShift":null})", "missing field `openOrders` at line 1 column 18"},
      {R"({"openOrders":[]})", "ok"},
      {R"({"openOrders":[],"openOrders":[]})", "duplicate field `openOrders` at line 1 column 29"},
      {R"([[]])", "invalid length 1, expected struct StoredPayload with 2 elements at line 1 column 4"},
      {R"([[],null])", "ok"},
      {R"({"openOrders":[]} x)", "trailing characters at line 1 column 19"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"openOrders":[{"orderId":"o","orderNumber":"1","orderType":"pickup","status":"paid","totalPiastres":0,)"
       R"("lineCount":0,"updatedAt":"t"}]})",
       "missing field `revision` at line 1 column 133"},
  };
  for (const auto& c : cases) {
    // The read result is compared with the expected table row.
    auto r = read_stored_payload(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.want) << c.text;
  }
}

TEST(LiveRecords, ValueWritersSortKeysAndLeaveOutEmptyKitchenLines) {
  const StoredPayload p = sample_payload();
  // The value writers sort keys by bytes, so openedAt comes before shiftId here, unlike the
  // declared order used in the stored text.
  EXPECT_EQ(json::json_value_to_text(write_live_open_shift(*p.open_shift)),
            R"({"openedAt":"2026-01-01T08:00:00.000Z","shiftId":"sh1","staffName":"Mona"})");
  EXPECT_EQ(json::json_value_to_text(write_live_kitchen_line(p.open_orders[0].kitchen_lines[0])),
            R"({"lineId":"l1","name":"كبة","notes":null,"quantity":3,"sentAt":"2026-01-01T10:00:00.000Z",)"
            R"("stationId":"s1","status":"fired"})");
  // In value form the order with no lines has no kitchenLines member at all.
  const auto bare = write_live_open_order(p.open_orders[1]);
  EXPECT_FALSE(bare.as_object().contains("kitchenLines"));
  EXPECT_TRUE(write_live_open_order(p.open_orders[0]).as_object().contains("kitchenLines"));

  // Aggregate order: tillId, tillName, capturedAt, fresh, openOrders, openShift. The empty list
  // and null shift are still written.
  LiveTillView till{"till-1", "Front", "2026-01-01T10:02:00.000Z", true, {}, std::nullopt};
  EXPECT_EQ(json::json_value_to_text(write_live_till_view(till)),
            R"({"capturedAt":"2026-01-01T10:02:00.000Z","fresh":true,"openOrders":[],"openShift":null,)"
            R"("tillId":"till-1","tillName":"Front"})");
}

TEST(LiveRecords, KeyMatchersAreExact) {
  // A matcher returns the key's declared index, or the field count for any other key: 7 for a line
  // and 12 for an order. Case and trailing spaces both count.
  EXPECT_EQ(live_kitchen_line_field("lineId"), 0u);
  EXPECT_EQ(live_kitchen_line_field("status"), 6u);
  EXPECT_EQ(live_kitchen_line_field("LineId"), 7u);
  EXPECT_EQ(live_open_order_field("kitchenLines"), 11u);
  EXPECT_EQ(live_open_order_field("kitchenLines "), 12u);
}

}  // namespace
}  // namespace hub_core::model
