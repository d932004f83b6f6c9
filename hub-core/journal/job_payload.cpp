#include "hub-core/journal/job_payload.hpp"

namespace hub_core::journal {

std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer) {
  std::string text;
  model::write_printer_summary_json(text, printer);
  return text;
}

std::expected<std::string, std::string> request_to_stored_text(const RequestPayload& request) {
  return request.json;
}

std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text) {
  auto printer = json::record_from_json_text<PrinterSummary>(text);
  if (!printer) return std::unexpected(printer.error().text());
  return std::move(*printer);
}

std::expected<RequestPayload, std::string> request_from_stored_text(std::string_view text) {
  RequestPayload request;
  request.json = text;
  return request;
}

}  // namespace hub_core::journal
