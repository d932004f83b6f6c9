// One stored print job: the `jobs` row as read, and the record the journal
// returns for it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/journal/job_payload.hpp"
#include "hub-core/journal/journal_error.hpp"
#include "hub-core/store/statement.hpp"

namespace hub_core::journal {

struct PrintJobRecord {
  std::string id;
  std::string action_id;
  std::string printer_id;
  PrintJobKind job_kind = PrintJobKind::Receipt;
  PrintJobStatus status = PrintJobStatus::Queued;
  bool open_cash_drawer = false;
  std::uint32_t attempt_count = 0;
  std::optional<std::string> error_message;
  PrinterSummary printer_snapshot;
  PrintJobRequest request;
  std::string created_at;  // format_utc_ms text
  std::string updated_at;
};

// One `jobs` row in column order, before any of its texts is interpreted.
struct PrintJobRow {
  std::string id;
  std::string action_id;
  std::string printer_id;
  std::string job_kind;
  std::string status;
  bool open_cash_drawer = false;
  std::uint32_t attempt_count = 0;
  std::optional<std::string> error_message;
  std::optional<std::string> printer_snapshot;  // none once pruned
  std::optional<std::string> request;           // none once pruned
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};

// The column list of every whole-row query, in `PrintJobRow` order.
inline constexpr std::string_view job_columns =
    "id, action_id, printer_id, job_kind, status, open_cash_drawer, attempt_count, error_message, "
    "printer_snapshot, request, created_ms, updated_ms";

// Reads the current row of a query over `job_columns`. A NULL where none is
// allowed, a value of another storage type, text that is not UTF-8 or an
// attempt count outside 32 bits fails with `Database`.
std::expected<PrintJobRow, JournalError> read_job_row(const store::Statement& row);

// The printer and request a record falls back on when its row was pruned.
struct FallbackPayloads {
  const PrinterSummary& printer;
  const PrintJobRequest& request;
};

// The record of a row: none when its JSON columns were pruned and no fallback
// is given; `Corrupt` when a stored text, kind or status cannot be read.
std::expected<std::optional<PrintJobRecord>, JournalError> build_job_record(
    const PrintJobRow& row, std::optional<FallbackPayloads> fallback = std::nullopt);

}  // namespace hub_core::journal
