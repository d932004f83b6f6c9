// What the journal keeps of a job's printer and request: the model's records,
// stored as their compact JSON text and read back from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/print_job.hpp"
#include "hub-core/model/printer.hpp"

namespace hub_core::journal {

using model::PrinterSummary;
using model::PrintJobKind;
using model::PrintJobRequest;
using model::PrintJobStatus;

// A failure carries the message that follows "JOURNAL_CORRUPT: ".
std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer);
std::expected<std::string, std::string> request_to_stored_text(const PrintJobRequest& request);
std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text);
std::expected<PrintJobRequest, std::string> request_from_stored_text(std::string_view text);

// Whether reading `text`, written from the record, gives that very record
// back: every text in it is UTF-8 and every number finite. Where this holds a
// caller may keep the record instead of reading the text again; where it
// does not, the reader's own failure is the answer.
bool printer_reads_back(const PrinterSummary& printer, std::string_view text);
bool request_reads_back(const PrintJobRequest& request, std::string_view text);

}  // namespace hub_core::journal
