#include "hub-core/journal/print_journal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <exception>
#include <limits>
#include <variant>

#include "hub-core/store/guarded_connection.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::journal {
namespace {

using store::Connection;
using store::SqlResult;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::journal");
  return logger;
}

constexpr std::string_view schema_batch =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS jobs (id TEXT PRIMARY KEY, action_id TEXT NOT NULL, printer_id TEXT NOT "
    "NULL, "
    "job_kind TEXT NOT NULL, status TEXT NOT NULL, open_cash_drawer INTEGER NOT NULL, attempt_count INTEGER "
    "NOT "
    "NULL, error_message TEXT, printer_snapshot TEXT, request TEXT, created_ms INTEGER NOT NULL, updated_ms "
    "INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS jobs_action_kind ON jobs(action_id, job_kind);"
    "CREATE INDEX IF NOT EXISTS jobs_status_updated ON jobs(status, updated_ms);"
    "CREATE TABLE IF NOT EXISTS pulsed_actions (action_id TEXT PRIMARY KEY, recorded_ms INTEGER NOT NULL);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

// The jobs whose drawer kick counts as sent. The start's seeding and its
// check for changes say it in the words of the index below, so that both
// read only the index.
constexpr std::string_view drawer_kick_sent =
    "open_cash_drawer = 1 AND (attempt_count > 0 OR status IN ('printed', 'unknown_outcome'))";

// Indexes and a table beside the version-1 schema, which files of that
// version gain at their next open whatever build made them; nothing of the
// schema above changes, so every build and tool reads the file as before.
// Job rows stay forever: without these, the start and every job would walk
// the whole history.
const std::string& additions_batch() {
  static const std::string sql = fmt::format(
      "BEGIN;"
      // Only the rows that still hold their texts: the prune inside every
      // finish and the job lists.
      "CREATE INDEX IF NOT EXISTS jobs_unpruned_status_updated ON jobs(status, updated_ms) WHERE request IS "
      "NOT NULL;"
      "CREATE INDEX IF NOT EXISTS jobs_unpruned_status_created ON jobs(status, created_ms) WHERE request IS "
      "NOT NULL;"
      "CREATE INDEX IF NOT EXISTS jobs_unpruned_list_order ON jobs(CASE WHEN status = 'unknown_outcome' THEN "
      "0 ELSE 1 END, created_ms DESC) WHERE request IS NOT NULL;"
      // The start's seeding reads only the kicks changed since the last one.
      "CREATE INDEX IF NOT EXISTS jobs_drawer_kicks ON jobs(updated_ms, action_id) WHERE {};"
      "CREATE TABLE IF NOT EXISTS pulse_seeding (id INTEGER PRIMARY KEY CHECK (id = 1), seeded_ms INTEGER "
      "NOT NULL);"
      "COMMIT;",
      drawer_kick_sent);
  return sql;
}

// The seeding of the start over every job, and over those changed since a
// time.
const std::string& seed_all_kicks_sql() {
  static const std::string sql = fmt::format(
      "INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) SELECT action_id, ?1 FROM jobs WHERE {}",
      drawer_kick_sent);
  return sql;
}

const std::string& seed_recent_kicks_sql() {
  static const std::string sql = seed_all_kicks_sql() + " AND updated_ms >= ?2";
  return sql;
}

const std::string& any_kick_since_sql() {
  static const std::string sql =
      fmt::format("SELECT 1 FROM jobs WHERE {} AND updated_ms >= ?1 LIMIT 1", drawer_kick_sent);
  return sql;
}

const std::string& select_by_id_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM jobs WHERE id = ?1", job_columns);
  return sql;
}

const std::string& select_by_action_kind_sql() {
  static const std::string sql =
      fmt::format("SELECT {} FROM jobs WHERE action_id = ?1 AND job_kind = ?2 LIMIT 1", job_columns);
  return sql;
}

const std::string& list_all_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM jobs WHERE request IS NOT NULL ORDER BY CASE WHEN status = 'unknown_outcome' THEN 0 "
      "ELSE 1 "
      "END, created_ms DESC, rowid DESC LIMIT ?1",
      job_columns);
  return sql;
}

const std::string& list_status_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM jobs WHERE request IS NOT NULL AND status = ?1 ORDER BY created_ms DESC, rowid DESC "
      "LIMIT ?2",
      job_columns);
  return sql;
}

constexpr std::string_view finish_sql =
    "UPDATE jobs SET status = ?2, error_message = ?3, updated_ms = ?4 WHERE id = ?1";

template <typename... Args>
SqlResult<void> run(Connection& connection, std::string_view sql, const Args&... args) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->execute();
}

std::unexpected<JournalError> database(const store::SqliteError& error) {
  return std::unexpected(JournalError::database(error));
}

// The first row of a whole-row query, none when it gives no row.
template <typename... Args>
std::expected<std::optional<PrintJobRow>, JournalError> query_row(Connection& connection,
                                                                  std::string_view sql, const Args&... args) {
  auto stmt = connection.prepare_cached(sql);
  if (!stmt) return database(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return database(bound.error());
  auto has_row = stmt->step();
  if (!has_row) return database(has_row.error());
  if (!*has_row) return std::optional<PrintJobRow>();
  auto row = read_job_row(*stmt);
  if (!row) return std::unexpected(std::move(row.error()));
  return std::optional<PrintJobRow>(std::move(*row));
}

std::expected<std::optional<PrintJobRow>, JournalError> load_print_job(Connection& connection,
                                                                       std::string_view id) {
  return query_row(connection, select_by_id_sql(), id);
}

// The job's record; `NotFound` for no row and for a pruned one.
std::expected<PrintJobRecord, JournalError> find_print_job(Connection& connection, std::string_view id) {
  auto row = load_print_job(connection, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(JournalError::not_found());
  auto record = build_job_record(**row);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::unexpected(JournalError::not_found());
  return std::move(**record);
}

PrintJobStatus status_of(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Printed: return PrintJobStatus::Printed;
    case JobOutcome::Failed: return PrintJobStatus::Failed;
    case JobOutcome::UnknownOutcome: return PrintJobStatus::UnknownOutcome;
  }
  return PrintJobStatus::Failed;
}

std::string_view outcome_text(JobOutcome outcome) {
  return json::wire_text(status_of(outcome));
}

bool finish_allowed(PrintJobStatus from, JobOutcome to) {
  switch (from) {
    case PrintJobStatus::Queued: return to == JobOutcome::Failed;
    case PrintJobStatus::Dispatching: return true;
    case PrintJobStatus::UnknownOutcome: return to != JobOutcome::UnknownOutcome;
    case PrintJobStatus::Printed:
    case PrintJobStatus::Failed:
    case PrintJobStatus::Cancelled: return false;
  }
  return false;
}

constexpr std::array<PrintJobStatus, 3> finished_statuses{PrintJobStatus::Printed, PrintJobStatus::Failed,
                                                          PrintJobStatus::Cancelled};

// The oldest `updated_ms` of a finished job that still holds its texts, the
// largest value when there is none. A time stored as a real number (never
// by this journal) gives the smallest value, so every prune runs in full; a
// text or blob time is never older than any cutoff and does not count.
SqlResult<std::int64_t> oldest_unpruned_finish(Connection& connection) {
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
  for (const PrintJobStatus status : finished_statuses) {
    auto stmt = connection.prepare_cached(
        "SELECT MIN(updated_ms) FROM jobs WHERE request IS NOT NULL AND status = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, json::wire_text(status)); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) continue;
    switch (stmt->column_type(0)) {
      case store::ColumnType::Integer: oldest = std::min(oldest, stmt->read_int64(0).value()); break;
      case store::ColumnType::Float: return std::numeric_limits<std::int64_t>::min();
      default: break;
    }
  }
  return oldest;
}

// The record as its row reads after an update to `status` at `now_ms`,
// built from the record read just before the update.
PrintJobRecord updated(PrintJobRecord job, PrintJobStatus status, std::int64_t now_ms) {
  job.status = status;
  job.updated_at = format_utc_ms(now_ms);
  return job;
}

}  // namespace

struct PrintJournal::State {
  // hub.db's errors for the guarded connection. An operation that ends by an
  // exception leaves the journal poisoned and is logged here, once.
  struct Errors {
    using Error = JournalError;
    static JournalError lock_poisoned() { return JournalError::lock_poisoned(); }
    static JournalError database(const store::SqliteError& error) { return JournalError::database(error); }
    static JournalError abnormal_end(const std::exception* error) {
      static constexpr std::string_view message =
          "journal operation ended abnormally; the journal is unusable until the hub restarts";
      if (error != nullptr) {
        log().error(message, {logging::field("error", error->what())});
      } else {
        log().error(message);
      }
      return JournalError::lock_poisoned();
    }
  };

  ClockHandle clock;
  std::int64_t retention_ms;
  store::GuardedConnection<Errors> connection;

  // The oldest `updated_ms` of a finished job that still holds its texts, as
  // of data version `floor_version` of the file; none when not known. While
  // the prune's cutoff is not past it, the prune would change nothing, so
  // the finishing transaction skips its statements. Only this connection
  // writes in between, and every write that finishes a job lowers it; a
  // commit by any other connection changes the data version and voids it.
  std::optional<std::int64_t> prune_floor;
  std::int64_t floor_version = 0;
  bool floor_renewed = false;  // by the operation under way

  State(ClockHandle c, std::int64_t retention, Connection conn)
      : clock(std::move(c)), retention_ms(retention), connection(std::move(conn)) {}

  // One writing operation: the clock once, then the lock and one deferred
  // transaction. `body(connection, now)`, or with the transaction as a third
  // argument for one that rolls it back itself.
  template <typename T, typename Body>
  std::expected<T, JournalError> write(Body&& body) {
    const std::int64_t now = clock->now_ms();
    auto run = [&](Connection& conn, store::Transaction& tx) -> std::expected<T, JournalError> {
      floor_renewed = false;
      if constexpr (std::invocable<Body&, Connection&, std::int64_t, store::Transaction&>) {
        return body(conn, now, tx);
      } else {
        return body(conn, now);
      }
    };
    // Rolled back, a floor read inside the transaction counted rows that are
    // no longer there.
    auto on_end = [&](bool committed) {
      if (!committed && floor_renewed) prune_floor.reset();
    };
    return connection.write<T>(store::TransactionMode::Deferred, run, on_end);
  }

  // A job was finished at `now_ms` by the transaction under way.
  void finished_at(std::int64_t now_ms) {
    if (prune_floor) prune_floor = std::min(*prune_floor, now_ms);
  }

  // The prune of the finishing transaction.
  SqlResult<void> prune(Connection& conn, std::int64_t now_ms) {
    auto version = conn.data_version();
    if (!version) return std::unexpected(std::move(version.error()));
    if (prune_floor && *version == floor_version &&
        retention_cutoff_ms(now_ms, retention_ms) <= *prune_floor) {
      return {};
    }
    if (auto r = prune_print_jobs(conn, retention_ms, now_ms); !r) return r;
    floor_renewed = true;
    prune_floor.reset();
    auto oldest = oldest_unpruned_finish(conn);
    if (!oldest) return std::unexpected(std::move(oldest.error()));
    prune_floor = *oldest;
    floor_version = *version;
    return {};
  }
};

PrintJournal::PrintJournal(ClockHandle clock, std::int64_t retention_ms, store::Connection connection)
    : state_(std::make_unique<State>(std::move(clock), retention_ms, std::move(connection))) {}
PrintJournal::PrintJournal(PrintJournal&&) noexcept = default;
PrintJournal& PrintJournal::operator=(PrintJournal&&) noexcept = default;
PrintJournal::~PrintJournal() = default;

std::int64_t PrintJournal::retention_ms() const {
  return state_->retention_ms;
}

std::expected<InsertOutcome, JournalError> PrintJournal::insert_print_job(const PrintJobRequest& request,
                                                                          const PrinterSummary& printer,
                                                                          bool open_cash_drawer) {
  return state_->write<InsertOutcome>([&](Connection& conn, std::int64_t now, store::Transaction& tx)
                                          -> std::expected<InsertOutcome, JournalError> {
    const std::string& id = request.id;
    const std::string& action_id = request.action_id;
    const std::string_view kind = json::wire_text(request.job_kind);
    // A job with this id wins over one with this action and kind.
    auto found = query_row(conn, select_by_id_sql(), id);
    if (found && !*found) found = query_row(conn, select_by_action_kind_sql(), action_id, kind);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      auto record = build_job_record(**found, FallbackPayloads{printer, request});
      if (!record) return std::unexpected(std::move(record.error()));
      tx.rollback();
      return InsertOutcome{std::move(**record), true};
    }

    bool pulsed = false;
    {
      auto stmt = conn.prepare_cached("SELECT 1 FROM pulsed_actions WHERE action_id = ?1");
      if (!stmt) return database(stmt.error());
      if (auto bound = stmt->bind(1, action_id); !bound) return database(bound.error());
      auto row = stmt->step();
      if (!row) return database(row.error());
      pulsed = *row;
    }
    auto printer_text = printer_to_stored_text(printer);
    if (!printer_text) return std::unexpected(print_journal_error_text(printer_text.error()));
    auto request_text = request_to_stored_text(request);
    if (!request_text) return std::unexpected(print_journal_error_text(request_text.error()));

    const std::int64_t drawer = open_cash_drawer && !pulsed ? 1 : 0;
    auto inserted = run(conn,
                        "INSERT INTO jobs (id, action_id, printer_id, job_kind, status, open_cash_drawer, "
                        "attempt_count, error_message, printer_snapshot, request, created_ms, updated_ms) "
                        "VALUES (?1, ?2, ?3, ?4, 'queued', ?5, 0, NULL, ?6, ?7, ?8, ?8)",
                        id, action_id, printer.id, kind, drawer, *printer_text, *request_text, now);
    if (!inserted) return database(inserted.error());
    // The new row holds exactly what was bound, and its texts read back as
    // the records they were written from, unless they cannot be read at all:
    // then reading the row gives that failure.
    if (!printer_reads_back(printer, *printer_text) || !request_reads_back(request, *request_text)) {
      auto record = find_print_job(conn, id);
      if (!record) return std::unexpected(std::move(record.error()));
      return InsertOutcome{std::move(*record), false};
    }
    PrintJobRecord record;
    record.id = id;
    record.action_id = action_id;
    record.printer_id = printer.id;
    record.job_kind = request.job_kind;
    record.status = PrintJobStatus::Queued;
    record.open_cash_drawer = drawer != 0;
    record.printer_snapshot = printer;
    record.request = request;
    record.created_at = format_utc_ms(now);
    record.updated_at = record.created_at;
    return InsertOutcome{std::move(record), false};
  });
}

std::expected<PrintJobRecord, JournalError> PrintJournal::mark_job_dispatching(std::string_view id) {
  return state_->write<PrintJobRecord>([&](Connection& conn,
                                           std::int64_t now) -> std::expected<PrintJobRecord, JournalError> {
    auto job = find_print_job(conn, id);
    if (!job) return job;
    if (job->status != PrintJobStatus::Queued) {
      return std::unexpected(JournalError::invalid_transition(json::wire_text(job->status),
                                                              json::wire_text(PrintJobStatus::Dispatching)));
    }
    if (auto r =
            run(conn,
                "UPDATE jobs SET status = 'dispatching', attempt_count = attempt_count + 1, updated_ms = ?2 "
                "WHERE id = ?1",
                id, now);
        !r) {
      return database(r.error());
    }
    if (job->open_cash_drawer) {
      if (auto r = run(conn, "INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) VALUES (?1, ?2)",
                       job->action_id, now);
          !r) {
        return database(r.error());
      }
    }
    // A count past 32 bits no longer reads back: let the read say so.
    if (job->attempt_count == std::numeric_limits<std::uint32_t>::max()) return find_print_job(conn, id);
    ++job->attempt_count;
    return updated(std::move(*job), PrintJobStatus::Dispatching, now);
  });
}

std::expected<PrintJobRecord, JournalError> PrintJournal::finish_print_job(
    std::string_view id, JobOutcome outcome, std::optional<std::string> error_message) {
  State& state = *state_;
  return state.write<PrintJobRecord>(
      [&](Connection& conn, std::int64_t now) -> std::expected<PrintJobRecord, JournalError> {
        auto job = find_print_job(conn, id);
        if (!job) return job;
        if (!finish_allowed(job->status, outcome)) {
          return std::unexpected(
              JournalError::invalid_transition(json::wire_text(job->status), outcome_text(outcome)));
        }
        if (auto r = run(conn, finish_sql, id, outcome_text(outcome), error_message, now); !r) {
          return database(r.error());
        }
        state.finished_at(now);
        std::expected<PrintJobRecord, JournalError> finished;
        if (error_message && !is_valid_utf8(*error_message)) {
          finished = find_print_job(conn, id);  // fails: the message does not read back
          if (!finished) return finished;
        } else {
          job->error_message = std::move(error_message);
          finished = updated(std::move(*job), status_of(outcome), now);
        }
        if (auto r = state.prune(conn, now); !r) return database(r.error());
        return finished;
      });
}

std::expected<PrintJobRecord, JournalError> PrintJournal::cancel_print_job(std::string_view id) {
  State& state = *state_;
  return state.write<PrintJobRecord>([&](Connection& conn,
                                         std::int64_t now) -> std::expected<PrintJobRecord, JournalError> {
    auto job = find_print_job(conn, id);
    if (!job) return job;
    if (job->status != PrintJobStatus::Queued) return std::unexpected(JournalError::not_cancellable());
    if (auto r = run(conn, "UPDATE jobs SET status = 'cancelled', updated_ms = ?2 WHERE id = ?1", id, now);
        !r) {
      return database(r.error());
    }
    state.finished_at(now);
    return updated(std::move(*job), PrintJobStatus::Cancelled, now);
  });
}

std::expected<PrintJobRecord, JournalError> PrintJournal::resolve_unknown_job(std::string_view id,
                                                                              ResolvedOutcome outcome) {
  State& state = *state_;
  return state.write<PrintJobRecord>(
      [&](Connection& conn, std::int64_t now) -> std::expected<PrintJobRecord, JournalError> {
        auto job = find_print_job(conn, id);
        if (!job) return job;
        if (job->status != PrintJobStatus::UnknownOutcome)
          return std::unexpected(JournalError::unknown_outcome());
        const bool printed = outcome == ResolvedOutcome::Printed;
        const PrintJobStatus status = printed ? PrintJobStatus::Printed : PrintJobStatus::Failed;
        std::optional<std::string> message =
            printed ? std::nullopt : std::optional<std::string>("HUMAN_CONFIRMED_NOT_PRINTED");
        if (auto r = run(conn, finish_sql, id, json::wire_text(status), message, now); !r) {
          return database(r.error());
        }
        state.finished_at(now);
        job->error_message = std::move(message);
        return updated(std::move(*job), status, now);
      });
}

std::expected<std::vector<PrintJobRecord>, JournalError> PrintJournal::list_print_jobs(
    std::uint64_t limit, std::optional<PrintJobStatus> status) {
  const auto bounded = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, max_list_limit));
  return state_->connection.read<std::vector<PrintJobRecord>>(
      [&](Connection& conn) -> std::expected<std::vector<PrintJobRecord>, JournalError> {
        auto stmt = conn.prepare_cached(status ? list_status_sql() : list_all_sql());
        if (!stmt) return database(stmt.error());
        auto bound = status ? stmt->bind_all(json::wire_text(*status), bounded) : stmt->bind_all(bounded);
        if (!bound) return database(bound.error());
        // Every row is read before any is interpreted: a read failure fails
        // the list as a database error, whatever the rows before it hold.
        std::vector<PrintJobRow> rows;
        while (true) {
          auto has_row = stmt->step();
          if (!has_row) return database(has_row.error());
          if (!*has_row) break;
          auto row = read_job_row(*stmt);
          if (!row) return std::unexpected(std::move(row.error()));
          rows.push_back(std::move(*row));
        }
        std::vector<PrintJobRecord> records;
        records.reserve(rows.size());
        for (const auto& row : rows) {
          auto record = build_job_record(row);
          if (!record) return std::unexpected(std::move(record.error()));
          if (*record) records.push_back(std::move(**record));
        }
        return records;
      });
}

namespace {

struct SeedingMark {
  bool kept = false;                  // the file has the table of the mark
  std::optional<std::int64_t> at_ms;  // the last seeding, when usable
};

// When the last seeding ran, if this file records it and the clock has not
// gone back past it since.
std::expected<SeedingMark, JournalError> seeding_mark(Connection& conn, std::int64_t now) {
  auto version = conn.user_version();
  if (!version) return database(version.error());
  // A later version's file is used as it stands, without the additions.
  if (*version != schema_version) return SeedingMark{};
  auto stmt = conn.prepare_cached("SELECT seeded_ms FROM pulse_seeding WHERE id = 1");
  if (!stmt) return database(stmt.error());
  auto row = stmt->step();
  if (!row) return database(row.error());
  SeedingMark mark{.kept = true, .at_ms = std::nullopt};
  if (*row && stmt->column_type(0) == store::ColumnType::Integer) {
    const std::int64_t at = stmt->read_int64(0).value();
    if (at <= now) mark.at_ms = at;
  }
  return mark;
}

// Whether a job whose drawer kick counts as sent changed at or after `since_ms`.
std::expected<bool, JournalError> any_kick_since(Connection& conn, std::int64_t since_ms) {
  auto stmt = conn.prepare_cached(any_kick_since_sql());
  if (!stmt) return database(stmt.error());
  if (auto bound = stmt->bind(1, since_ms); !bound) return database(bound.error());
  auto row = stmt->step();
  if (!row) return database(row.error());
  return *row;
}

}  // namespace

std::expected<void, JournalError> run_start_fixups(PrintJournal& journal) {
  PrintJournal::State& state = *journal.state_;
  auto done = state.write<std::monostate>(
      [&](Connection& conn, std::int64_t now) -> std::expected<std::monostate, JournalError> {
        auto mark = seeding_mark(conn, now);
        if (!mark) return std::unexpected(std::move(mark.error()));
        if (auto r = run(conn,
                         "UPDATE jobs SET status = 'unknown_outcome', error_message = ?1, updated_ms = ?2 "
                         "WHERE status = 'dispatching'",
                         "HUB_RESTARTED_DURING_DISPATCH", now);
            !r) {
          return database(r.error());
        }
        // Each job records its drawer kick as it is dispatched, and each change
        // of a job stores its time: a kick left unrecorded (by hand, or by a
        // build that did not record it) is in a job changed since the last
        // seeding, so only those are read. Without a record of that seeding, or
        // with a clock gone back past it, every job is read. While no such job
        // changed, the record stays as it is and the start writes nothing.
        bool seed = !mark->at_ms;
        if (mark->at_ms) {
          auto changed = any_kick_since(conn, *mark->at_ms);
          if (!changed) return std::unexpected(std::move(changed.error()));
          seed = *changed;
        }
        if (seed) {
          auto seeded = mark->at_ms ? run(conn, seed_recent_kicks_sql(), now, *mark->at_ms)
                                    : run(conn, seed_all_kicks_sql(), now);
          if (!seeded) return database(seeded.error());
          if (mark->kept) {
            if (auto r =
                    run(conn, "INSERT OR REPLACE INTO pulse_seeding (id, seeded_ms) VALUES (1, ?1)", now);
                !r) {
              return database(r.error());
            }
          }
        }
        // The prune floor is left for the first finish to find: only finishes
        // use it, and finding it reads a row of the table per status.
        if (auto r = prune_print_jobs(conn, state.retention_ms, now); !r) return database(r.error());
        return std::monostate{};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return state.connection.read<void>([](Connection& conn) -> std::expected<void, JournalError> {
    if (auto r = conn.set_checkpoint_on_close(true); !r) return database(r.error());
    return {};
  });
}

SqlResult<void> prune_print_jobs(Connection& connection, std::int64_t retention_ms, std::int64_t now_ms) {
  const std::int64_t cutoff = retention_cutoff_ms(now_ms, retention_ms);
  // The kick condition among finished jobs: 'unknown_outcome' is not one of them.
  if (auto r = run(
          connection,
          "INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) SELECT action_id, ?1 FROM jobs "
          "WHERE request IS NOT NULL AND status IN ('printed','failed','cancelled') AND updated_ms < ?2 AND "
          "open_cash_drawer = 1 AND (attempt_count > 0 OR status = 'printed')",
          now_ms, cutoff);
      !r) {
    return r;
  }
  return run(
      connection,
      "UPDATE jobs SET request = NULL, printer_snapshot = NULL WHERE request IS NOT NULL AND status IN "
      "('printed','failed','cancelled') AND updated_ms < ?1",
      cutoff);
}

SqlResult<Connection> open_print_journal(const std::filesystem::path& path) {
  auto connection = Connection::open(path);
  if (!connection) return connection;
  // Until the start-up has read the tables, closing must not checkpoint:
  // SQLite would delete the -wal of a file that then turns out damaged.
  if (auto r = connection->set_checkpoint_on_close(false); !r) return std::unexpected(std::move(r.error()));
  if (auto r = connection->apply_store_settings(); !r) return std::unexpected(std::move(r.error()));
  auto version = connection->user_version();
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < schema_version) {
    if (auto r = connection->execute_script(schema_batch); !r) return std::unexpected(std::move(r.error()));
  }
  if (*version <= schema_version) {
    if (auto r = connection->execute_script(additions_batch()); !r)
      return std::unexpected(std::move(r.error()));
  }
  return connection;
}

}  // namespace hub_core::journal
