/*
 * Turns the current row of a whole-row jobs query into a record in two stages. read_job_row copies
 * the twelve columns, in job_columns order, into a PrintJobRow; it keeps only the first column
 * failure and range-checks the attempt count. build_job_record then parses the stored printer and
 * request texts, or uses a caller's fallback, and maps the kind and status texts to enums. A row
 * whose texts were pruned yields no record unless a fallback is given.
 */
#include "hub-core/journal/print_job_record.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

#include "hub-core/util/time_text.hpp"

namespace hub_core::journal {
namespace {

// Fills `out` from the column or leaves the first failure in `failure`.
struct RowReader {
  const store::Statement& row;
  std::optional<store::SqliteError> failure;

  template <typename T>
  void read(int column, T& out, store::SqlResult<T> (store::Statement::*reader)(int) const) {
    if (failure) return;
    auto value = (row.*reader)(column);
    if (value) {
      out = std::move(*value);
    } else {
      failure = std::move(value.error());
    }
  }
};

}  // namespace

std::expected<PrintJobRow, JournalError> read_job_row(const store::Statement& row) {
  PrintJobRow out;
  // Both integer columns are read as 64-bit into locals and narrowed only after the checks below.
  std::int64_t drawer = 0;
  std::int64_t attempts = 0;
  RowReader reader{row, std::nullopt};
  reader.read(0, out.id, &store::Statement::read_text);
  reader.read(1, out.action_id, &store::Statement::read_text);
  reader.read(2, out.printer_id, &store::Statement::read_text);
  reader.read(3, out.job_kind, &store::Statement::read_text);
  reader.read(4, out.status, &store::Statement::read_text);
  reader.read(5, drawer, &store::Statement::read_int64);
  reader.read(6, attempts, &store::Statement::read_int64);
  reader.read(7, out.error_message, &store::Statement::read_optional_text);
  reader.read(8, out.printer_snapshot, &store::Statement::read_optional_text);
  reader.read(9, out.request, &store::Statement::read_optional_text);
  reader.read(10, out.created_ms, &store::Statement::read_int64);
  reader.read(11, out.updated_ms, &store::Statement::read_int64);
  if (reader.failure) return std::unexpected(JournalError::database(*reader.failure));
  // With this check, -1 and 4294967296 fail with SQLITE_MISMATCH and 4294967295 passes; all column
  // failures are reported first.
  if (attempts < 0 || attempts > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(JournalError::database(
        {SQLITE_MISMATCH,
         fmt::format("column 6 (attempt_count) holds {}, outside 0 to 4294967295", attempts)}));
  }
  // Any nonzero stored value, for example 2, counts as true.
  out.open_cash_drawer = drawer != 0;
  out.attempt_count = static_cast<std::uint32_t>(attempts);
  return out;
}

std::expected<std::optional<PrintJobRecord>, JournalError> build_job_record(
    const PrintJobRow& row, std::optional<FallbackPayloads> fallback) {
  PrintJobRecord record;
  // Both texts must be present to be parsed; if either one is NULL, the row takes the fallback
  // path or yields no record.
  if (row.printer_snapshot && row.request) {
    auto printer = printer_from_stored_text(*row.printer_snapshot);
    if (!printer) return std::unexpected(print_journal_error_text(printer.error()));
    auto request = request_from_stored_text(*row.request);
    if (!request) return std::unexpected(print_journal_error_text(request.error()));
    record.printer_snapshot = std::move(*printer);
    record.request = std::move(*request);
  } else if (fallback) {
    record.printer_snapshot = fallback->printer;
    record.request = fallback->request;
  } else {
    // An empty optional, not an error: the job list skips such rows, and find_print_job reports
    // them as NotFound.
    return std::optional<PrintJobRecord>();
  }
  // Kind and status are checked only after the payloads, so a pruned row without a fallback gives
  // no record even when these texts are unreadable.
  const auto kind = json::enum_index<PrintJobKind>(row.job_kind);
  if (!kind) return std::unexpected(JournalError::corrupt(fmt::format("job_kind {}", row.job_kind)));
  const auto status = json::enum_index<PrintJobStatus>(row.status);
  if (!status) return std::unexpected(JournalError::corrupt(fmt::format("status {}", row.status)));
  record.id = row.id;
  record.action_id = row.action_id;
  record.printer_id = row.printer_id;
  record.job_kind = *kind;
  record.status = *status;
  record.open_cash_drawer = row.open_cash_drawer;
  record.attempt_count = row.attempt_count;
  record.error_message = row.error_message;
  // Both times go from stored milliseconds to format_utc_ms text.
  record.created_at = format_utc_ms(row.created_ms);
  record.updated_at = format_utc_ms(row.updated_ms);
  return std::optional<PrintJobRecord>(std::move(record));
}

}  // namespace hub_core::journal
