#include "hub-core/journal/job_payload.hpp"

namespace hub_core::journal {
namespace {

template <typename T>
std::expected<T, std::string> read_stored(std::string_view text) {
  auto record = json::record_from_json_text<T>(text);
  if (!record) return std::unexpected(record.error().text());
  return std::move(*record);
}

}  // namespace

std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer) {
  std::string text;
  model::write_printer_summary_json(text, printer);
  return text;
}

std::expected<std::string, std::string> request_to_stored_text(const PrintJobRequest& request) {
  std::string text;
  model::write_print_job_request_json(text, request);
  return text;
}

std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text) {
  return read_stored<PrinterSummary>(text);
}

std::expected<PrintJobRequest, std::string> request_from_stored_text(std::string_view text) {
  return read_stored<PrintJobRequest>(text);
}

}  // namespace hub_core::journal
