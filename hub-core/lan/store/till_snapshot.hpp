// The live snapshot a till reports with PUT /lan/v1/devices/{id}/live, as a
// record, and the strict check that turns the request body (already read as
// a JSON value) into one. The check stops at the first value that breaks a
// rule and names it by its path ("openOrders[2].kitchenLines[0].status",
// "openShift.unknown:x"); the route answers "INVALID_LIVE_SNAPSHOT:{path}".
// Pure functions: no state, no I/O, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/json/value.hpp"
#include "hub-core/model/live.hpp"

namespace hub_core::lan {

inline constexpr std::size_t max_open_orders = 300;
inline constexpr std::size_t max_kitchen_lines = 100;

struct TillSnapshot {
  std::string till_id;
  std::string till_name;            // trimmed
  std::string captured_at;          // as the till sent it
  std::int64_t captured_at_ms = 0;  // its instant, Unix milliseconds UTC
  std::vector<model::LiveOpenOrder> open_orders;
  std::optional<model::LiveOpenShift> open_shift;

  bool operator==(const TillSnapshot&) const = default;
};

// The error of each check is the path of the first offending value.
using SnapshotResult = std::expected<TillSnapshot, std::string>;

// `expected_till_id` is the trimmed `x-pos-till-id` header; the body's
// `tillId` must equal it byte for byte.
SnapshotResult parse_till_snapshot(const json::Value& body, std::string_view expected_till_id);

// `openShift`: null is none.
std::expected<std::optional<model::LiveOpenShift>, std::string> parse_open_shift(const json::Value& value);

// One element of an order's `kitchenLines`; `parent_path` is the order's
// path ("openOrders[3]").
std::expected<model::LiveKitchenLine, std::string> parse_kitchen_line(std::string_view parent_path,
                                                                      std::size_t index,
                                                                      const json::Value& value);

}  // namespace hub_core::lan
