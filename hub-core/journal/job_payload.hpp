// What the journal keeps of a job's printer and request, and how it turns
// them into their stored JSON text and back.
//
// This is the one place that knows the print-job records: the operations of
// `PrintJournal` go through these types and functions only. Until the records
// and their JSON readers and writers exist, a payload carries the fields the
// journal needs plus its already-written compact JSON text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hub_core::journal {

enum class PrintJobKind { Receipt, ReprintCopy, TestSlip, DrawerOpen, Labels, TsplLabel, Kitchen };
enum class PrintJobStatus { Queued, Dispatching, Printed, Failed, UnknownOutcome, Cancelled };

std::string_view print_job_kind_text(PrintJobKind kind);
std::string_view print_job_status_text(PrintJobStatus status);
// Exact, case-sensitive matches of the wire texts.
std::optional<PrintJobKind> parse_print_job_kind(std::string_view text);
std::optional<PrintJobStatus> parse_print_job_status(std::string_view text);

struct PrinterPayload {
  std::string id;
  std::string json;  // compact JSON text of the whole printer
};

struct RequestPayload {
  std::string id;
  std::string action_id;
  std::string printer_id;
  PrintJobKind job_kind = PrintJobKind::Receipt;
  std::string json;  // compact JSON text of the whole request
};

const std::string& printer_id_of(const PrinterPayload& printer);
const std::string& request_id_of(const RequestPayload& request);
const std::string& request_action_id_of(const RequestPayload& request);
PrintJobKind request_kind_of(const RequestPayload& request);

// Writers and readers of the stored text; a failure carries the message that
// follows "JOURNAL_CORRUPT: ".
std::expected<std::string, std::string> printer_to_stored_text(const PrinterPayload& printer);
std::expected<std::string, std::string> request_to_stored_text(const RequestPayload& request);
// Read back, a payload holds its text only; the record's own fields carry
// the id, action, printer and kind.
std::expected<PrinterPayload, std::string> printer_from_stored_text(std::string_view text);
std::expected<RequestPayload, std::string> request_from_stored_text(std::string_view text);

}  // namespace hub_core::journal
