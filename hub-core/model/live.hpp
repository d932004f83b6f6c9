// Live till snapshots: a till's open orders (with the lines sent to the
// kitchen) and its open shift, as the live store keeps them per till in the
// `payload` column of live.db and serves them back in the branch live view.
// Reading checks kinds and presence only; the live store validates what a
// till reports before it is ever stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/model/enums.hpp"

namespace hub_core::model {

// One line of an open order sent to the kitchen. Every key except stationId and notes is required
// on read. sent_at is kept as text exactly as received.
struct LiveKitchenLine {
  std::string line_id;
  std::string name;
  // Any i64 is read, including zero or negative values; the live store, not this reader, validates
  // values.
  std::int64_t quantity = 0;
  std::optional<std::string> station_id;
  std::optional<std::string> notes;
  std::string sent_at;
  // Sent is only the default-constructed value; reading still requires a status key.
  LiveKitchenLineStatus status = LiveKitchenLineStatus::Sent;

  bool operator==(const LiveKitchenLine&) const = default;
};

// An open order as a till reports it. total_piastres, line_count and revision are read as given
// and never checked against kitchen_lines here.
struct LiveOpenOrder {
  std::string order_id;
  std::string order_number;
  LiveOrderType order_type = LiveOrderType::DineIn;
  std::optional<std::string> table_id;
  std::optional<std::string> table_name;
  std::optional<std::string> sitting_id;
  LiveOrderStatus status = LiveOrderStatus::Open;
  std::int64_t total_piastres = 0;
  std::int64_t line_count = 0;
  std::int64_t revision = 0;
  std::string updated_at;
  // The only defaulted order field, declared with json::omit_empty as its default argument; the
  // other keys are required except tableId, tableName and sittingId.
  std::vector<LiveKitchenLine> kitchen_lines;

  bool operator==(const LiveOpenOrder&) const = default;
};

// All three keys are required strings; opened_at is not parsed.
struct LiveOpenShift {
  std::string shift_id;
  std::string opened_at;
  std::string staff_name;

  bool operator==(const LiveOpenShift&) const = default;
};

// One till's stored snapshot.
struct StoredPayload {
  // openOrders is required even when the till has no orders, so a stored payload without the key
  // fails to read.
  std::vector<LiveOpenOrder> open_orders;
  // Declared optional, unlike open_orders.
  std::optional<LiveOpenShift> open_shift;

  bool operator==(const StoredPayload&) const = default;
};

// One till of the branch live view.
struct LiveTillView {
  // Wraps the same orders and shift as StoredPayload with the till's identity and capture time.
  // Every key except openShift is required.
  std::string till_id;
  std::string till_name;
  std::string captured_at;
  bool fresh = false;
  std::vector<LiveOpenOrder> open_orders;
  std::optional<LiveOpenShift> open_shift;

  bool operator==(const LiveTillView&) const = default;
};

}  // namespace hub_core::model

// Field order in each tuple fixes the key order of written text, the positions in array form and
// the indices returned by the *_field lookups.
template <>
struct hub_core::json::RecordTraits<hub_core::model::LiveKitchenLine> {
  using R = hub_core::model::LiveKitchenLine;
  static constexpr std::string_view name = "LiveKitchenLine";
  // Indices run from lineId 0 to status 6, so an undeclared key maps to 7.
  static constexpr auto fields = std::tuple{
      json::required("lineId", &R::line_id),    json::required("name", &R::name),
      json::required("quantity", &R::quantity), json::optional("stationId", &R::station_id),
      json::optional("notes", &R::notes),       json::required("sentAt", &R::sent_at),
      json::required("status", &R::status),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::LiveOpenOrder> {
  using R = hub_core::model::LiveOpenOrder;
  static constexpr std::string_view name = "LiveOpenOrder";
  // Indices run from orderId 0 to kitchenLines 11, so an undeclared key maps to 12.
  static constexpr auto fields = std::tuple{
      json::required("orderId", &R::order_id),
      json::required("orderNumber", &R::order_number),
      json::required("orderType", &R::order_type),
      json::optional("tableId", &R::table_id),
      json::optional("tableName", &R::table_name),
      json::optional("sittingId", &R::sitting_id),
      json::required("status", &R::status),
      json::required("totalPiastres", &R::total_piastres),
      json::required("lineCount", &R::line_count),
      json::required("revision", &R::revision),
      json::required("updatedAt", &R::updated_at),
      json::defaulted("kitchenLines", &R::kitchen_lines, json::omit_empty),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::LiveOpenShift> {
  using R = hub_core::model::LiveOpenShift;
  static constexpr std::string_view name = "LiveOpenShift";
  static constexpr auto fields = std::tuple{
      json::required("shiftId", &R::shift_id),
      json::required("openedAt", &R::opened_at),
      json::required("staffName", &R::staff_name),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::StoredPayload> {
  using R = hub_core::model::StoredPayload;
  static constexpr std::string_view name = "StoredPayload";
  static constexpr auto fields = std::tuple{
      json::required("openOrders", &R::open_orders),
      json::optional("openShift", &R::open_shift),
  };
};

template <>
struct hub_core::json::RecordTraits<hub_core::model::LiveTillView> {
  using R = hub_core::model::LiveTillView;
  static constexpr std::string_view name = "LiveTillView";
  static constexpr auto fields = std::tuple{
      json::required("tillId", &R::till_id),         json::required("tillName", &R::till_name),
      json::required("capturedAt", &R::captured_at), json::required("fresh", &R::fresh),
      json::required("openOrders", &R::open_orders), json::optional("openShift", &R::open_shift),
  };
};

namespace hub_core::model {

// These read a single value from the caller's reader instead of a whole text.
json::ReadResult<LiveKitchenLine> live_kitchen_line_from_json(json::TextReader& reader);
json::ReadResult<LiveOpenOrder> live_open_order_from_json(json::TextReader& reader);
json::ReadResult<LiveOpenShift> live_open_shift_from_json(json::TextReader& reader);
// A whole stored `payload` text; anything after the value is an error.
json::ReadResult<StoredPayload> read_stored_payload(std::string_view text);

// Key positions in declared order; the field count for an undeclared key.
std::size_t live_kitchen_line_field(std::string_view key);
// For example, "kitchenLines" gives 11 and "KitchenLines" gives 12.
std::size_t live_open_order_field(std::string_view key);

// Compact text in declared key order, written into out.
void write_live_kitchen_line_text(std::string& out, const LiveKitchenLine& line);
void write_live_open_order_text(std::string& out, const LiveOpenOrder& order);
void write_live_open_shift_text(std::string& out, const LiveOpenShift& shift);
std::string stored_payload_text(const StoredPayload& payload);

// These build json::Value trees; when rendered through json_value_to_text, the keys come out
// sorted rather than in declared order.
json::Value write_live_kitchen_line(const LiveKitchenLine& line);
json::Value write_live_open_order(const LiveOpenOrder& order);
json::Value write_live_open_shift(const LiveOpenShift& shift);
json::Value write_live_till_view(const LiveTillView& till);

}  // namespace hub_core::model
