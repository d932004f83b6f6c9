#include "hub-core/journal/job_payload.hpp"

#include <array>

namespace hub_core::journal {
namespace {

constexpr std::array<std::string_view, 7> kind_texts{"receipt", "reprint_copy", "test_slip", "drawer_open",
                                                     "labels",  "tspl_label",   "kitchen"};
constexpr std::array<std::string_view, 6> status_texts{"queued", "dispatching",     "printed",
                                                       "failed", "unknown_outcome", "cancelled"};

}  // namespace

std::string_view print_job_kind_text(PrintJobKind kind) {
  return kind_texts.at(static_cast<std::size_t>(kind));
}

std::string_view print_job_status_text(PrintJobStatus status) {
  return status_texts.at(static_cast<std::size_t>(status));
}

std::optional<PrintJobKind> parse_print_job_kind(std::string_view text) {
  for (std::size_t i = 0; i < kind_texts.size(); ++i) {
    if (kind_texts[i] == text) return static_cast<PrintJobKind>(i);
  }
  return std::nullopt;
}

std::optional<PrintJobStatus> parse_print_job_status(std::string_view text) {
  for (std::size_t i = 0; i < status_texts.size(); ++i) {
    if (status_texts[i] == text) return static_cast<PrintJobStatus>(i);
  }
  return std::nullopt;
}

const std::string& printer_id_of(const PrinterPayload& printer) {
  return printer.id;
}
const std::string& request_id_of(const RequestPayload& request) {
  return request.id;
}
const std::string& request_action_id_of(const RequestPayload& request) {
  return request.action_id;
}
PrintJobKind request_kind_of(const RequestPayload& request) {
  return request.job_kind;
}

std::expected<std::string, std::string> printer_to_stored_text(const PrinterPayload& printer) {
  return printer.json;
}

std::expected<std::string, std::string> request_to_stored_text(const RequestPayload& request) {
  return request.json;
}

std::expected<PrinterPayload, std::string> printer_from_stored_text(std::string_view text) {
  PrinterPayload printer;
  printer.json = text;
  return printer;
}

std::expected<RequestPayload, std::string> request_from_stored_text(std::string_view text) {
  RequestPayload request;
  request.json = text;
  return request;
}

}  // namespace hub_core::journal
