/*
 * Converts one LocalPrinter into a JSON object with all five keys always present, and a list of
 * printers into an array in the list's order. The key order of the output text comes from the JSON
 * value, not from the order of the inserts below.
 */
#include "hub-core/print/discovery_json.hpp"

#include "hub-core/json/enum.hpp"
#include "hub-core/model/enums.hpp"

namespace hub_core::print {
namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  // An absent text becomes JSON null rather than a missing key.
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

json::Value serialize_local_printer(const LocalPrinter& printer) {
  json::Object object;
  object.insert_or_assign("name", json::Value(printer.name));
  object.insert_or_assign("transport", json::enum_to_value(printer.transport));
  object.insert_or_assign("deviceAddress", json::Value(printer.device_address));
  object.insert_or_assign("driverName", optional_text(printer.driver_name));
  object.insert_or_assign("portName", optional_text(printer.port_name));
  return json::Value(std::move(object));
}

json::Value discovered_printer_list_to_value(const std::vector<LocalPrinter>& printers) {
  json::Array array;
  array.reserve(printers.size());
  for (const auto& printer : printers) array.push_back(serialize_local_printer(printer));
  return json::Value(std::move(array));
}

}  // namespace hub_core::print
