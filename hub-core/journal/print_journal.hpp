// The print journal: every print job of the local printer helper, from the
// moment it is queued, in the SQLite file hub.db.
//
// One `PrintJournal` per hub-core start, made by `recover_print_journal`.
// Every operation blocks on SQLite: call it from the blocking pool, never
// from an io thread. Any thread may call any operation; one connection
// behind one mutex serialises them, so each operation's check-then-write is
// atomic within the process. An operation that ends by an exception while
// holding the mutex poisons it, and every later call gives
// "JOURNAL_LOCK_POISONED" until the hub core restarts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/journal/job_payload.hpp"
#include "hub-core/journal/journal_error.hpp"
#include "hub-core/journal/print_job_record.hpp"
#include "hub-core/store/connection.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::journal {

inline constexpr std::int64_t schema_version = 1;
inline constexpr std::uint64_t max_list_limit = 500;

enum class JobOutcome { Printed, Failed, UnknownOutcome };
enum class ResolvedOutcome { Printed, Failed };

struct InsertOutcome {
  PrintJobRecord job;
  bool duplicate = false;  // the job was stored before; nothing was written
};

class PrintJournal {
 public:
  PrintJournal(ClockHandle clock, std::int64_t retention_ms, store::Connection connection);
  PrintJournal(PrintJournal&&) noexcept;
  PrintJournal& operator=(PrintJournal&&) noexcept;
  ~PrintJournal();

  // Stores the job as queued, unless a job with its id, or with its action
  // and kind, is stored: that one comes back as the duplicate. The drawer
  // flag is stored false for an action whose drawer was kicked before.
  std::expected<InsertOutcome, JournalError> insert_print_job(const PrintJobRequest& request,
                                                              const PrinterSummary& printer,
                                                              bool open_cash_drawer);
  // queued -> dispatching, one more attempt; a drawer job's action counts as
  // kicked from here on, whatever the outcome.
  std::expected<PrintJobRecord, JournalError> mark_job_dispatching(std::string_view id);
  // The sender's final word; prunes old finished jobs in the same transaction.
  std::expected<PrintJobRecord, JournalError> finish_print_job(std::string_view id, JobOutcome outcome,
                                                               std::optional<std::string> error_message);
  // queued -> cancelled.
  std::expected<PrintJobRecord, JournalError> cancel_print_job(std::string_view id);
  // A person's answer about a job in doubt.
  std::expected<PrintJobRecord, JournalError> resolve_unknown_job(std::string_view id,
                                                                  ResolvedOutcome outcome);
  // Up to `limit` jobs (1 to 500), jobs in doubt first when unfiltered, then
  // newest first; pruned jobs are left out.
  std::expected<std::vector<PrintJobRecord>, JournalError> list_print_jobs(
      std::uint64_t limit, std::optional<PrintJobStatus> status = std::nullopt);

  std::int64_t retention_ms() const;

 private:
  friend std::expected<void, JournalError> run_start_fixups(PrintJournal& journal);
  struct State;
  std::unique_ptr<State> state_;
};

// Start-up of the journal: creates the folder, opens the file (moving a
// corrupt one aside with its -wal and -shm and starting afresh), turns jobs
// left dispatching into unknown_outcome, records the drawer kicks and prunes.
// Its cost does not grow with the job history.
std::expected<PrintJournal, JournalError> recover_print_journal(const std::filesystem::path& path,
                                                                ClockHandle clock, std::int64_t retention_ms);

// The connection with the store settings and the version-1 schema in place,
// with the indexes and the record of the start's seeding that the journal
// adds to it (a file of a later version gets neither).
// It does not checkpoint on close: the start-up switches that on once the
// file proved readable, so a damaged file keeps its write-ahead log.
store::SqlResult<store::Connection> open_print_journal(const std::filesystem::path& path);

// Empties the printer and request of jobs finished more than `retention_ms`
// before `now_ms`, recording their drawer kicks first. Runs inside the
// caller's open transaction.
store::SqlResult<void> prune_print_jobs(store::Connection& connection, std::int64_t retention_ms,
                                        std::int64_t now_ms);

}  // namespace hub_core::journal
