#include "hub-core/journal/job_payload.hpp"

#include <exception>

namespace hub_core::journal {
namespace {

// Writing runs under the journal's lock, where an exception would poison the
// journal for good: one that cannot be written fails its own call only.
template <typename T, typename Write>
std::expected<std::string, std::string> write_stored(const T& record, Write write) {
  std::string text;
  try {
    write(text, record);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return text;
}

template <typename T>
std::expected<T, std::string> read_stored(std::string_view text) {
  auto record = json::record_from_json_text<T>(text);
  if (!record) return std::unexpected(record.error().text());
  return std::move(*record);
}

}  // namespace

std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer) {
  return write_stored(printer, model::write_printer_summary_json);
}

std::expected<std::string, std::string> request_to_stored_text(const PrintJobRequest& request) {
  return write_stored(request, model::write_print_job_request_json);
}

std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text) {
  return read_stored<PrinterSummary>(text);
}

std::expected<PrintJobRequest, std::string> request_from_stored_text(std::string_view text) {
  return read_stored<PrintJobRequest>(text);
}

}  // namespace hub_core::journal
