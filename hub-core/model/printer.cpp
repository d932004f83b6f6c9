/*
 * Forwards PrinterSummary's two readers, two writers and key lookup to the generic json record
 * templates, which take every key, default and requirement from its RecordTraits field table, so
 * those templates are instantiated here.
 */
#include "hub-core/model/printer.hpp"

namespace hub_core::model {

json::ReadResult<PrinterSummary> printer_summary_from_json(json::TextReader& reader) {
  return json::read_json<PrinterSummary>(reader);
}

json::ReadResult<PrinterSummary> printer_summary_from_value(json::Value value) {
  return json::from_value<PrinterSummary>(std::move(value));
}

void write_printer_summary_json(std::string& out, const PrinterSummary& printer) {
  json::write_json(out, printer);
}

json::Value printer_summary_to_value(const PrinterSummary& printer) {
  return json::to_value(printer);
}

std::size_t printer_summary_field_index(std::string_view key) {
  return json::field_index<PrinterSummary>(key);
}

}  // namespace hub_core::model
