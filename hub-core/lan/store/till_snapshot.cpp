/*
 * Checks a till's JSON snapshot body against fixed rules and builds a TillSnapshot from it, or
 * returns the path of the first value that breaks a rule. parse_till_snapshot first checks the
 * top-level keys, then reads the till fields, then hands each `openOrders` element to
 * parse_open_order, which hands each `kitchenLines` element to parse_kitchen_line; `openShift` is
 * read last, through parse_open_shift. Each level first rejects a value that is not an object or
 * has an unknown key, then reads its fields in a fixed order through a FieldReader. The
 * FieldReader keeps only the first fault, so the reported path is the first failing value in that
 * order, across all levels.
 */
#include "hub-core/lan/store/till_snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "hub-core/json/enum.hpp"
#include "hub-core/json/record.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/lan/store/till_timestamp.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {
namespace {

using model::LiveKitchenLine;
using model::LiveOpenOrder;
using model::LiveOpenShift;

// The only top-level keys allowed. `openShift` is listed here so it passes the key check, even
// though it is read separately at the end.
constexpr std::array<std::string_view, 5> snapshot_keys{"tillId", "tillName", "capturedAt", "openOrders",
                                                        "openShift"};
// These limits count code points through char_count, not bytes. A name of 120 Arabic letters is
// 240 bytes and still fits under max_name_chars.
constexpr std::size_t max_name_chars = 120;
constexpr std::size_t max_order_number_chars = 64;
constexpr std::size_t max_table_name_chars = 120;
constexpr std::size_t max_notes_chars = 240;

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // A byte counts unless its top two bits are 10. For U+0628 (bytes 0xD8 0xA8), 0xD8 & 0xC0 = 0xC0
  // counts 1 and 0xA8 & 0xC0 = 0x80 counts 0, so the letter counts once.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string member_path(std::string_view path, std::string_view key) {
  // The top level has an empty path, so ("", "tillId") gives "tillId" and ("openShift", "shiftId")
  // gives "openShift.shiftId".
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

// The value as an object, or its fault: `path` when it is no object, else
// the path of the first key, in the object's byte order, that `known`
// refuses ("{path}.unknown:{key}", or "unknown:{key}" at the top).
template <class Known>
std::expected<const json::Object*, std::string> object_of_known_keys(const json::Value& value,
                                                                     std::string_view path,
                                                                     std::string_view unknown_prefix,
                                                                     Known known) {
  // For a non-object the fault is the bare path, such as "openOrders[1]", or "snapshot" for the
  // whole body.
  if (!value.is_object()) return std::unexpected(std::string(path));
  for (const auto& entry : value.as_object()) {
    // The prefix is separate from `path` because the top-level caller passes path "snapshot" with
    // an empty prefix, which yields "unknown:alpha" rather than "snapshot.unknown:alpha".
    if (!known(entry.key)) return std::unexpected(fmt::format("{}unknown:{}", unknown_prefix, entry.key));
  }
  return &value.as_object();
}

// Reads the fields of one object in the order it is called, each by its
// rule. The first failure is kept and every later read is skipped, so the
// fault reported is always the first in declared order.
class FieldReader {
 public:
  // Holds a reference to `object`, so the object must outlive the reader.
  FieldReader(const json::Object& object, std::string path) : object_(object), path_(std::move(path)) {}

  void identifier(std::string_view key, std::string& out) {
    // After a fault, take returns null, so this branch fails quietly and `out` is not written.
    if (const json::Value* v = take(key); v && v->is_string() && is_uuid(v->as_string())) {
      out = v->as_string();
    } else {
      fail(key);
    }
  }
  void optional_identifier(std::string_view key, std::optional<std::string>& out) {
    // absent is also true once a read has failed, so optional fields are skipped after a fault. A
    // JSON null counts as missing and leaves `out` as nullopt.
    if (absent(key)) return;
    // `out` is engaged before the check. On failure it keeps an empty string, but the caller then
    // returns the fault and drops the record.
    out.emplace();
    identifier(key, *out);
  }

  void name(std::string_view key, std::size_t max_chars, std::string& out) {
    if (const json::Value* v = take(key); v && v->is_string()) {
      const std::string_view trimmed = trim_white_space(v->as_string());
      // The length limit and the non-empty rule apply to the trimmed text, and only the trimmed
      // text is stored. A value of white space only therefore fails.
      if (!trimmed.empty() && char_count(trimmed) <= max_chars) {
        out = std::string(trimmed);
        return;
      }
    }
    fail(key);
  }

  void optional_note(std::string_view key, std::size_t max_chars, std::optional<std::string>& out) {
    if (absent(key)) return;
    // Notes are neither trimmed nor required to be non-empty, so "" passes and the text is stored
    // exactly as sent.
    if (const json::Value* v = take(key); v && v->is_string() && char_count(v->as_string()) <= max_chars) {
      out = v->as_string();
    } else {
      fail(key);
    }
  }

  void timestamp(std::string_view key, std::string& out, std::int64_t* instant = nullptr) {
    if (const json::Value* v = take(key); v && v->is_string()) {
      // The original text is kept as sent. The parsed instant is written only when the caller
      // passes `instant`, which only capturedAt does.
      if (const auto ms = till_timestamp_ms(v->as_string())) {
        out = v->as_string();
        if (instant) *instant = *ms;
        return;
      }
    }
    fail(key);
  }

  // An integer written without fraction or exponent, `min` to the i64 maximum.
  void count(std::string_view key, std::int64_t min, std::int64_t& out) {
    // take hands json_int_at_least null when the key is missing or an earlier read failed.
    if (const auto n = json_int_at_least(take(key), min)) {
      out = *n;
    } else {
      fail(key);
    }
  }

  template <json::WireEnum E>
  void enumeration(std::string_view key, E& out) {
    if (const json::Value* v = take(key); v && v->is_string()) {
      if (const auto e = json::enum_index<E>(v->as_string())) {
        out = *e;
        return;
      }
    }
    fail(key);
  }

  bool failed() const { return fault_.has_value(); }
  // The member's value when no earlier read failed; null for a missing key.
  const json::Value* take(std::string_view key) const { return failed() ? nullptr : object_.find(key); }
  // Reads the object directly rather than through take, but still reports true after a fault, so
  // callers skip the member.
  bool absent(std::string_view key) const {
    const json::Value* v = object_.find(key);
    return failed() || !v || v->is_null();
  }
  void fail(std::string_view key) {
    // Only the first fault is stored; later calls do nothing.
    if (!fault_) fault_ = member_path(path_, key);
  }
  void fail_with(std::string fault) {
    // Used for faults from nested parsers, whose messages already carry the full path.
    if (!fault_) fault_ = std::move(fault);
  }
  // Valid only after failed() is true, because it dereferences `fault_`. It is rvalue-qualified
  // because it moves the message out.
  std::unexpected<std::string> fault() && { return std::unexpected(std::move(*fault_)); }
  const std::string& path() const { return path_; }

 private:
  const json::Object& object_;
  std::string path_;
  std::optional<std::string> fault_;
};

std::expected<LiveOpenOrder, std::string> parse_open_order(std::size_t index, const json::Value& value) {
  std::string path = fmt::format("openOrders[{}]", index);
  const auto object = object_of_known_keys(value, path, path + ".", [](std::string_view k) {
    // A name is known when the model's lookup gives an index below the field count.
    return model::live_open_order_field(k) < json::field_count<LiveOpenOrder>;
  });
  if (!object) return std::unexpected(std::move(object.error()));

  LiveOpenOrder order;
  FieldReader r(**object, std::move(path));
  r.identifier("orderId", order.order_id);
  r.name("orderNumber", max_order_number_chars, order.order_number);
  r.enumeration("orderType", order.order_type);
  r.optional_identifier("tableId", order.table_id);
  r.optional_note("tableName", max_table_name_chars, order.table_name);
  r.optional_identifier("sittingId", order.sitting_id);
  r.enumeration("status", order.status);
  r.count("totalPiastres", 0, order.total_piastres);
  r.count("lineCount", 0, order.line_count);
  r.count("revision", 0, order.revision);
  r.timestamp("updatedAt", order.updated_at);
  // kitchenLines is optional and is read after every other order field. Missing or null leaves the
  // vector empty.
  if (!r.absent("kitchenLines")) {
    const json::Value& lines = *r.take("kitchenLines");
    // A non-array, or more than max_kitchen_lines (100) elements, fails at
    // "openOrders[i].kitchenLines" itself. For example, 101 lines fails there.
    if (!lines.is_array() || lines.as_array().size() > max_kitchen_lines) {
      r.fail("kitchenLines");
    } else {
      order.kitchen_lines.reserve(lines.as_array().size());
      // The loop stops at the first line that fails, so later lines are never parsed.
      for (std::size_t i = 0; i < lines.as_array().size() && !r.failed(); ++i) {
        auto line = parse_kitchen_line(r.path(), i, lines.as_array()[i]);
        if (line) {
          order.kitchen_lines.push_back(std::move(*line));
        } else {
          r.fail_with(std::move(line.error()));
        }
      }
    }
  }
  if (r.failed()) return std::move(r).fault();
  return order;
}

}  // namespace

std::expected<LiveKitchenLine, std::string> parse_kitchen_line(std::string_view parent_path,
                                                               std::size_t index, const json::Value& value) {
  // Built from the caller's order path. With ("openOrders[4]", 7) the path is
  // "openOrders[4].kitchenLines[7]".
  std::string path = fmt::format("{}.kitchenLines[{}]", parent_path, index);
  const auto object = object_of_known_keys(value, path, path + ".", [](std::string_view k) {
    return model::live_kitchen_line_field(k) < json::field_count<LiveKitchenLine>;
  });
  if (!object) return std::unexpected(std::move(object.error()));

  LiveKitchenLine line;
  FieldReader r(**object, std::move(path));
  r.identifier("lineId", line.line_id);
  r.name("name", max_name_chars, line.name);
  r.count("quantity", 1, line.quantity);
  r.optional_identifier("stationId", line.station_id);
  r.optional_note("notes", max_notes_chars, line.notes);
  r.timestamp("sentAt", line.sent_at);
  r.enumeration("status", line.status);
  if (r.failed()) return std::move(r).fault();
  return line;
}

std::expected<std::optional<LiveOpenShift>, std::string> parse_open_shift(const json::Value& value) {
  // Null means no shift. A missing key never reaches here, because parse_till_snapshot only calls
  // this when the key is present.
  if (value.is_null()) return std::nullopt;
  const auto object = object_of_known_keys(value, "openShift", "openShift.", [](std::string_view k) {
    return json::field_index<LiveOpenShift>(k) < json::field_count<LiveOpenShift>;
  });
  if (!object) return std::unexpected(std::move(object.error()));

  LiveOpenShift shift;
  FieldReader r(**object, "openShift");
  r.identifier("shiftId", shift.shift_id);
  r.timestamp("openedAt", shift.opened_at);
  r.name("staffName", max_name_chars, shift.staff_name);
  if (r.failed()) return std::move(r).fault();
  return shift;
}

SnapshotResult parse_till_snapshot(const json::Value& body, std::string_view expected_till_id) {
  // The top level reports "snapshot" for a body that is not an object, and uses an empty prefix
  // for unknown keys.
  const auto checked = object_of_known_keys(body, "snapshot", "", [](std::string_view k) {
    return std::find(snapshot_keys.begin(), snapshot_keys.end(), k) != snapshot_keys.end();
  });
  if (!checked) return std::unexpected(std::move(checked.error()));
  const json::Object& object = **checked;

  TillSnapshot snapshot;
  FieldReader r(object, "");
  r.identifier("tillId", snapshot.till_id);
  // The ids are compared byte for byte, so a valid id in another letter case still fails here.
  if (!r.failed() && snapshot.till_id != expected_till_id) r.fail("tillId");
  r.name("tillName", max_name_chars, snapshot.till_name);
  r.timestamp("capturedAt", snapshot.captured_at, &snapshot.captured_at_ms);
  if (!r.failed()) {
    const json::Value* orders = r.take("openOrders");
    // Unlike kitchenLines, openOrders is required. Missing, null, a non-array or more than 300
    // elements all fail at "openOrders".
    if (!orders || !orders->is_array() || orders->as_array().size() > max_open_orders) {
      r.fail("openOrders");
    } else {
      snapshot.open_orders.reserve(orders->as_array().size());
      for (std::size_t i = 0; i < orders->as_array().size() && !r.failed(); ++i) {
        auto order = parse_open_order(i, orders->as_array()[i]);
        if (order) {
          snapshot.open_orders.push_back(std::move(*order));
        } else {
          r.fail_with(std::move(order.error()));
        }
      }
    }
  }
  // The shift is checked only after every order has passed, so an order fault is reported ahead of
  // a shift fault.
  if (r.failed()) return std::move(r).fault();
  // A missing openShift leaves open_shift empty, the same result as null.
  if (const json::Value* shift = object.find("openShift")) {
    auto parsed = parse_open_shift(*shift);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    snapshot.open_shift = std::move(*parsed);
  }
  return snapshot;
}

}  // namespace hub_core::lan
