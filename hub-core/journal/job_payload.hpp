// What the journal keeps of a job's printer and request, and how it turns
// them into their stored JSON text and back.
//
// This is the one place that knows the print-job records: the operations of
// `PrintJournal` go through these types and functions only. The printer is
// the model's `PrinterSummary`. Until `PrintJobRequest` and its JSON text
// exist, a request payload carries the fields the journal needs plus its
// already-written compact JSON text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/printer.hpp"

namespace hub_core::journal {

using model::PrinterSummary;
using model::PrintJobKind;
using model::PrintJobStatus;

struct RequestPayload {
  std::string id;
  std::string action_id;
  std::string printer_id;
  PrintJobKind job_kind = PrintJobKind::Receipt;
  std::string json;  // compact JSON text of the whole request

  bool operator==(const RequestPayload&) const = default;
};

// Writers and readers of the stored text; a failure carries the message that
// follows "JOURNAL_CORRUPT: ".
std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer);
std::expected<std::string, std::string> request_to_stored_text(const RequestPayload& request);
std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text);
// Read back, a request payload holds its text only; the record's own fields
// carry the id, action, printer and kind.
std::expected<RequestPayload, std::string> request_from_stored_text(std::string_view text);

}  // namespace hub_core::journal
