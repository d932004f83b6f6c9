/*
 * Gives each kitchen record out-of-line entry points over the generic record code of
 * json/record.hpp: reading from a TextReader or from a parsed Value, writing compact text or a
 * Value, and looking up a key's field index. Each function only forwards to the template for its
 * type, so all behaviour comes from the RecordTraits declared in kitchen.hpp.
 */
#include "hub-core/model/kitchen.hpp"

namespace hub_core::model {

json::ReadResult<KitchenTicket> kitchen_ticket_from_json(json::TextReader& reader) {
  return json::read_json<KitchenTicket>(reader);
}

json::ReadResult<KitchenLine> kitchen_line_from_json(json::TextReader& reader) {
  return json::read_json<KitchenLine>(reader);
}

json::ReadResult<KitchenOption> kitchen_option_from_json(json::TextReader& reader) {
  return json::read_json<KitchenOption>(reader);
}

// The value readers take the Value by value and move it into from_value.
json::ReadResult<KitchenTicket> kitchen_ticket_from_value(json::Value value) {
  return json::from_value<KitchenTicket>(std::move(value));
}

json::ReadResult<KitchenLine> kitchen_line_from_value(json::Value value) {
  return json::from_value<KitchenLine>(std::move(value));
}

json::ReadResult<KitchenOption> kitchen_option_from_value(json::Value value) {
  return json::from_value<KitchenOption>(std::move(value));
}

void write_kitchen_ticket_json(std::string& out, const KitchenTicket& ticket) {
  json::write_json(out, ticket);
}

void write_kitchen_line_json(std::string& out, const KitchenLine& line) {
  json::write_json(out, line);
}

void write_kitchen_option_json(std::string& out, const KitchenOption& option) {
  json::write_json(out, option);
}

json::Value kitchen_ticket_to_value(const KitchenTicket& ticket) {
  return json::to_value(ticket);
}

json::Value kitchen_line_to_value(const KitchenLine& line) {
  return json::to_value(line);
}

json::Value kitchen_option_to_value(const KitchenOption& option) {
  return json::to_value(option);
}

// Returns the key's position in the declared fields, or the field count when the key is
// undeclared.
std::size_t kitchen_ticket_field_index(std::string_view key) {
  return json::field_index<KitchenTicket>(key);
}

std::size_t kitchen_line_field_index(std::string_view key) {
  return json::field_index<KitchenLine>(key);
}

}  // namespace hub_core::model
