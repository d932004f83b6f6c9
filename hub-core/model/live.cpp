/*
 * Out-of-line entry points for the live snapshot records; each instantiates the generic json
 * machinery for one type, so keys and rules come from the RecordTraits in the header.
 * StoredPayload differs from the rest: it is read from and written to a whole standalone text.
 * LiveTillView has only a value writer.
 */
#include "hub-core/model/live.hpp"

namespace hub_core::model {

json::ReadResult<LiveKitchenLine> live_kitchen_line_from_json(json::TextReader& reader) {
  return json::read_json<LiveKitchenLine>(reader);
}
json::ReadResult<LiveOpenOrder> live_open_order_from_json(json::TextReader& reader) {
  return json::read_json<LiveOpenOrder>(reader);
}
json::ReadResult<LiveOpenShift> live_open_shift_from_json(json::TextReader& reader) {
  return json::read_json<LiveOpenShift>(reader);
}
// Reads a complete text through record_from_json_text, unlike the readers above, which read one
// value from a caller's TextReader.
json::ReadResult<StoredPayload> read_stored_payload(std::string_view text) {
  return json::record_from_json_text<StoredPayload>(text);
}

std::size_t live_kitchen_line_field(std::string_view key) {
  return json::field_index<LiveKitchenLine>(key);
}
std::size_t live_open_order_field(std::string_view key) {
  return json::field_index<LiveOpenOrder>(key);
}

void write_live_kitchen_line_text(std::string& out, const LiveKitchenLine& line) {
  json::write_json(out, line);
}
void write_live_open_order_text(std::string& out, const LiveOpenOrder& order) {
  json::write_json(out, order);
}
void write_live_open_shift_text(std::string& out, const LiveOpenShift& shift) {
  json::write_json(out, shift);
}
// Returns a new string, whereas the write_*_text functions write into a caller's buffer.
std::string stored_payload_text(const StoredPayload& payload) {
  return json::to_json_text(payload);
}

json::Value write_live_kitchen_line(const LiveKitchenLine& line) {
  return json::to_value(line);
}
json::Value write_live_open_order(const LiveOpenOrder& order) {
  return json::to_value(order);
}
json::Value write_live_open_shift(const LiveOpenShift& shift) {
  return json::to_value(shift);
}
json::Value write_live_till_view(const LiveTillView& till) {
  return json::to_value(till);
}

}  // namespace hub_core::model
