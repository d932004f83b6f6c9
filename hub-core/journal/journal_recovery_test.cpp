#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "hub-core/journal/journal_test_support.hpp"
#include "hub-core/journal/print_journal.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::journal::test {
namespace {

namespace fs = std::filesystem;
using hub_core::testing::read_file;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class JournalStartup : public JournalFixture {
 protected:
  fs::path beside(std::string_view name) const { return path().parent_path() / std::string(name); }
  std::string corrupt_name(std::string_view suffix = "") const {
    return fmt::format("hub.db.corrupt.{}{}", clock_->now_ms(), suffix);
  }
  void close_all() {
    raw_.reset();
    close_journal();
  }
};

TEST_F(JournalStartup, AMissingFileInAMissingFolderStartsAtVersionOne) {
  ASSERT_FALSE(fs::exists(path().parent_path()));
  journal();
  EXPECT_EQ(raw().user_version().value(), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('jobs', 'pulsed_actions', "
                      "'jobs_action_kind', 'jobs_status_updated')"),
            4);
  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
}

TEST_F(JournalStartup, ALaterSchemaVersionIsUsedUnchanged) {
  fs::create_directories(path().parent_path());
  {
    auto db = store::Connection::open(path());
    ASSERT_TRUE(db && db->set_user_version(2));
  }
  auto opened = open_print_journal(path());
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->user_version().value(), 2);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_schema"), 0) << "no schema statement ran";
}

TEST_F(JournalStartup, AFolderThatCannotBeMadeIsReportedAsCorrupt) {
  write_file(dir_.path() / "hub", "a file where the folder belongs");
  auto started = recover_print_journal(path(), clock_, default_retention_ms);
  ASSERT_FALSE(started);
  EXPECT_EQ(journal_error_code(started.error()), "JOURNAL_CORRUPT: Not a directory");
}

TEST_F(JournalStartup, AFileOfGarbageMovesAsideWithItsCompanionsAndAFreshJournalOpens) {
  fs::create_directories(path().parent_path());
  const std::string garbage(8192, 'x');
  write_file(path(), garbage);
  write_file(beside("hub.db-wal"), "old log");
  write_file(beside("hub.db-shm"), "old index");
  logging::LogCapture capture;

  insert("job-1");  // opens the journal

  EXPECT_EQ(read_file(beside(corrupt_name())), garbage);
  EXPECT_EQ(read_file(beside(corrupt_name("-wal"))), "old log");
  EXPECT_TRUE(fs::exists(beside(corrupt_name("-shm"))));
  EXPECT_EQ(expect_ok(journal().list_print_jobs(10)).size(), 1u);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM pulsed_actions"), 0);
  EXPECT_TRUE(capture.find("hub_core::journal", "could not move").empty());
}

TEST_F(JournalStartup, DamageFoundOnlyAfterTheFileOpenedAlsoMovesItAside) {
  // A valid header and schema, but the page of the index by status that the
  // fix-ups read overwritten: SQLite opens the file, and only the fix-ups
  // trip over the damage.
  for (int i = 0; i < 20; ++i) insert("job-" + std::to_string(i), "action-" + std::to_string(i));
  const auto page = query_int("SELECT rootpage FROM sqlite_schema WHERE name = 'jobs_status_updated'");
  const auto page_size = query_int("PRAGMA page_size");
  close_all();
  std::string bytes = read_file(path());
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page * page_size));
  std::fill(bytes.begin() + (page - 1) * page_size, bytes.begin() + page * page_size, '\xff');
  write_file(path(), bytes);
  {
    auto opened = open_print_journal(path());
    ASSERT_TRUE(opened) << "the damage must lie past what opening reads: " << opened.error().message;
  }

  clock_->advance_ms(60'000);
  journal();
  EXPECT_EQ(read_file(beside(corrupt_name())), bytes);
  EXPECT_TRUE(expect_ok(journal().list_print_jobs(10)).empty());
  insert("job-1");
}

TEST_F(JournalStartup, AFailedMoveLeavesEveryFileInPlaceAndFailsTheStart) {
  fs::create_directories(path().parent_path());
  write_file(path(), std::string(8192, 'x'));
  write_file(beside("hub.db-wal"), "log that must not be lost");
  // The -wal cannot go where a non-empty folder already sits.
  fs::create_directories(beside(corrupt_name("-wal")) / "occupied");
  logging::LogCapture capture;

  auto started = recover_print_journal(path(), clock_, default_retention_ms);
  ASSERT_FALSE(started);
  EXPECT_TRUE(
      journal_error_code(started.error())
          .starts_with("JOURNAL_CORRUPT: could not move " + beside("hub.db-wal").string() + " aside: "))
      << journal_error_code(started.error());
  EXPECT_EQ(read_file(path()), std::string(8192, 'x')) << "the database was put back";
  EXPECT_EQ(read_file(beside("hub.db-wal")), "log that must not be lost");
  EXPECT_FALSE(fs::exists(beside(corrupt_name())));
  EXPECT_FALSE(fs::exists(beside(corrupt_name("-shm"))));
  const auto warnings = capture.find("hub_core::journal", "could not move a corrupt journal file aside");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_EQ(warnings[0].field_value("from"), beside("hub.db-wal").string());
  EXPECT_TRUE(warnings[0].field_value("error").has_value());
}

TEST_F(JournalStartup, RestartSettlesJobsLeftDispatchingAndSeedsDrawerKicks) {
  insert("in-flight", "sale-1", PrintJobKind::Receipt, true);
  expect_ok(journal().mark_job_dispatching("in-flight"));
  insert("waiting", "sale-2", PrintJobKind::Receipt, true);
  insert("printed", "sale-3", PrintJobKind::Receipt, true);
  expect_ok(journal().mark_job_dispatching("printed"));
  expect_ok(journal().finish_print_job("printed", JobOutcome::Printed, std::nullopt));
  close_journal();
  sql("DELETE FROM pulsed_actions");  // as a journal from before the kicks were recorded

  clock_->advance_ms(3'600'000);
  const std::int64_t restart_ms = clock_->now_ms();
  reopen();
  const auto jobs = expect_ok(journal().list_print_jobs(10));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].id, "in-flight");
  EXPECT_EQ(jobs[0].status, PrintJobStatus::UnknownOutcome);
  EXPECT_EQ(jobs[0].error_message, "HUB_RESTARTED_DURING_DISPATCH");
  EXPECT_EQ(jobs[0].attempt_count, 1u);
  EXPECT_EQ(jobs[0].updated_at, format_utc_ms(restart_ms));
  EXPECT_TRUE(pulsed("sale-1"));
  EXPECT_FALSE(pulsed("sale-2")) << "never sent";
  EXPECT_TRUE(pulsed("sale-3"));

  // A second start finds nothing left to settle.
  clock_->advance_ms(1000);
  reopen();
  EXPECT_EQ(query_int("SELECT updated_ms FROM jobs WHERE id = 'in-flight'"), restart_ms);
  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM pulsed_actions WHERE recorded_ms > " + std::to_string(restart_ms)), 0);
}

TEST_F(JournalStartup, AClockBefore1970PrunesNothing) {
  clock_->set_ms(0);
  insert("job-1");
  expect_ok(journal().finish_print_job("job-1", JobOutcome::Failed, std::nullopt));
  reopen();
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM jobs WHERE request IS NOT NULL"), 1);
}

// The hub killed while a job is being handed to its printer: the next start
// cannot know whether it printed.
TEST_F(JournalStartup, AProcessKilledMidDispatchLeavesAJobInDoubt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto journal =
        recover_print_journal(path(), std::make_shared<ManualClock>(start_ms), default_retention_ms);
    if (!journal) _exit(2);
    if (!journal->insert_print_job(make_request("job-1", "sale-1"), make_printer(), true)) _exit(3);
    if (!journal->mark_job_dispatching("job-1")) _exit(4);
    // Now "sending": the parent kills this process here.
    if (write(ready[1], "d", 1) != 1) _exit(5);
    while (true) pause();
  }
  close(ready[1]);
  char signal_byte = 0;
  const auto got = read(ready[0], &signal_byte, 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 1) << "the child failed before dispatching; exit status " << WEXITSTATUS(status);
  ASSERT_TRUE(WIFSIGNALED(status));

  clock_->set_ms(start_ms + 5000);
  const auto jobs = expect_ok(journal().list_print_jobs(10));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, PrintJobStatus::UnknownOutcome);
  EXPECT_EQ(jobs[0].error_message, "HUB_RESTARTED_DURING_DISPATCH");
  EXPECT_EQ(jobs[0].attempt_count, 1u);
  EXPECT_EQ(jobs[0].updated_at, format_utc_ms(start_ms + 5000));
  EXPECT_TRUE(pulsed("sale-1"));
  EXPECT_TRUE(
      expect_ok(journal().insert_print_job(make_request("job-1", "sale-1"), make_printer(), true)).duplicate);
}

// Every row of a table as text, in the order of `order_by`.
std::string rows_of(store::Connection& db, std::string_view table, std::string_view columns,
                    std::string_view order_by) {
  std::string row;
  for (std::size_t start = 0; start < columns.size();) {
    const std::size_t comma = std::min(columns.find(',', start), columns.size());
    std::string_view column = columns.substr(start, comma - start);
    while (column.starts_with(' ')) column.remove_prefix(1);
    row += fmt::format("{}quote({})", row.empty() ? "" : " || ',' || ", column);
    start = comma + 1;
  }
  auto stmt = db.prepare(fmt::format("SELECT {} FROM {} ORDER BY {}", row, table, order_by)).value();
  std::string out;
  while (stmt.step().value()) out += stmt.read_text(0).value() + "\n";
  return out;
}

// Both tables, every column.
std::string dump(store::Connection& db) {
  return rows_of(db, "jobs", job_columns, "id") + "--\n" +
         rows_of(db, "pulsed_actions", "action_id, recorded_ms", "action_id");
}

// The start-up's statements exactly as the journal's schema defines them,
// on a copy: what every start must come to.
std::string started_as_written(const fs::path& copy, std::int64_t now) {
  auto db = store::Connection::open(copy).value();
  const std::string script = fmt::format(
      "BEGIN;"
      "UPDATE jobs SET status = 'unknown_outcome', error_message = 'HUB_RESTARTED_DURING_DISPATCH', "
      "updated_ms = {0} WHERE status = 'dispatching';"
      "INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) SELECT action_id, {0} FROM jobs WHERE "
      "open_cash_drawer = 1 AND (attempt_count > 0 OR status IN ('printed', 'unknown_outcome'));"
      "INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) SELECT action_id, {0} FROM jobs WHERE "
      "request IS NOT NULL AND status IN ('printed','failed','cancelled') AND updated_ms < {1} AND "
      "open_cash_drawer = 1 AND (attempt_count > 0 OR status = 'printed');"
      "UPDATE jobs SET request = NULL, printer_snapshot = NULL WHERE request IS NOT NULL AND status IN "
      "('printed','failed','cancelled') AND updated_ms < {1};"
      "COMMIT;",
      now, now - default_retention_ms);
  EXPECT_TRUE(db.execute_script(script).has_value());
  return dump(db);
}

// A text as an SQL literal.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The printer and request columns of a job that still holds its texts.
std::string stored_texts() {
  return literal(printer_to_stored_text(make_printer()).value()) + ", " +
         literal(request_to_stored_text(make_request("aged")).value());
}

class JournalSeeding : public JournalStartup {
 protected:
  // One job of each kind the seeding tells apart: drawer or not, sent or
  // not, each status, with its texts or pruned; all changed at `at_ms`.
  // Half of them belong to actions with a kick recorded long ago.
  void add_every_kind_of_job(std::string_view tag, std::int64_t at_ms) {
    static constexpr const char* statuses[] = {"queued", "dispatching",     "printed",
                                               "failed", "unknown_outcome", "cancelled"};
    std::string script = "BEGIN;";
    int n = 0;
    for (int drawer : {0, 1}) {
      for (int attempts : {0, 1}) {
        for (const char* status : statuses) {
          for (bool pruned : {false, true}) {
            const std::string id = fmt::format("{}-{}", tag, n++);
            const std::string action = "action-" + id;
            const std::string texts = pruned ? "NULL, NULL" : stored_texts();
            script += fmt::format(
                "INSERT INTO jobs VALUES ('{}', '{}', 'printer-1', 'receipt', '{}', {}, {}, NULL, {}, {}, "
                "{});",
                id, action, status, drawer, attempts, texts, at_ms - 1000, at_ms);
            if (n % 2 == 0) {
              script += fmt::format("INSERT INTO pulsed_actions VALUES ('{}', {});", action, start_ms - 5000);
            }
          }
        }
      }
    }
    sql(script + "COMMIT;");
  }
  // The start's outcome against the statements as written, run on a copy
  // taken just before it.
  void expect_start_as_written() {
    const fs::path copy = dir_.path() / fmt::format("copy-{}.db", copies_++);
    sql(fmt::format("VACUUM INTO '{}'", copy.string()));
    const std::string expected = started_as_written(copy, clock_->now_ms());
    reopen();
    EXPECT_EQ(dump(raw()), expected);
  }
  int copies_ = 0;
};

TEST_F(JournalSeeding, TheStartSeedsEveryKickTheFullQueryWouldAndChangesNothingElse) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  constexpr std::int64_t day = 86'400'000;
  const std::vector<Case> cases = {
      {"a journal with no record of a seeding, from before it was kept",
       [this] {
         add_every_kind_of_job("old", start_ms - 200 * day);
         add_every_kind_of_job("recent", start_ms - 3 * day);
         sql("DELETE FROM pulse_seeding");
       }},
      {"jobs changed since the last start, one of them at the very time of its seeding",
       [this] {
         add_every_kind_of_job("at", start_ms);
         clock_->advance_ms(day);
         add_every_kind_of_job("since", start_ms + day / 2);
       }},
      {"a clock gone back past the last start",
       [this] {
         clock_->set_ms(start_ms - 100 * day);
         add_every_kind_of_job("back", start_ms - 101 * day);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->set_ms(start_ms);
    close_all();
    fs::remove_all(path().parent_path());
    journal();  // a start before the case, which records its seeding
    close_journal();
    c.setup();
    expect_start_as_written();
    // A second start finds everything recorded.
    clock_->advance_ms(1000);
    close_journal();
    const std::string before = dump(raw());
    reopen();
    EXPECT_EQ(dump(raw()), before);
  }
}

// A file of a build from before the additions: the version-1 schema alone.
TEST_F(JournalSeeding, AVersionOneFileGainsTheAdditionsAndKeepsItsSchemaAndRows) {
  fs::create_directories(path().parent_path());
  sql("BEGIN;"
      "CREATE TABLE jobs (id TEXT PRIMARY KEY, action_id TEXT NOT NULL, printer_id TEXT NOT NULL, job_kind "
      "TEXT NOT NULL, status TEXT NOT NULL, open_cash_drawer INTEGER NOT NULL, attempt_count INTEGER NOT "
      "NULL, "
      "error_message TEXT, printer_snapshot TEXT, request TEXT, created_ms INTEGER NOT NULL, updated_ms "
      "INTEGER NOT NULL);"
      "CREATE UNIQUE INDEX jobs_action_kind ON jobs(action_id, job_kind);"
      "CREATE INDEX jobs_status_updated ON jobs(status, updated_ms);"
      "CREATE TABLE pulsed_actions (action_id TEXT PRIMARY KEY, recorded_ms INTEGER NOT NULL);"
      "PRAGMA user_version = 1;"
      "COMMIT;");
  auto schema = [&](std::string_view names) {
    return query_text(
        fmt::format("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_schema WHERE name "
                    "IN ({}) ORDER BY name)",
                    names));
  };
  const auto before = schema("'jobs', 'jobs_action_kind', 'jobs_status_updated', 'pulsed_actions'");
  add_every_kind_of_job("old", start_ms - 3000);

  expect_start_as_written();
  EXPECT_EQ(schema("'jobs', 'jobs_action_kind', 'jobs_status_updated', 'pulsed_actions'"), before);
  EXPECT_EQ(raw().user_version().value(), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('jobs_unpruned_status_updated', "
                      "'jobs_unpruned_status_created', 'jobs_unpruned_list_order', 'jobs_drawer_kicks', "
                      "'pulse_seeding')"),
            5);
  EXPECT_EQ(query_int("SELECT seeded_ms FROM pulse_seeding"), start_ms);
}

// Every statement a connection runs, as written (parameters unbound).
class StatementLog {
 public:
  // Watches the connections opened from now until `stop`.
  StatementLog() {
    active_ = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::watch));
  }
  ~StatementLog() { stop(); }
  void stop() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementLog::watch)); }
  std::vector<std::string> take() { return std::exchange(statements_, {}); }

 private:
  static int watch(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLog::traced, active_);
    return SQLITE_OK;
  }
  static int traced(unsigned, void* self, void* stmt, void*) {
    static_cast<StatementLog*>(self)->statements_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  static inline StatementLog* active_ = nullptr;
  std::vector<std::string> statements_;
};

// The plan's lines of each statement that reads a table.
std::vector<std::pair<std::string, std::string>> plans(store::Connection& db,
                                                       const std::vector<std::string>& statements) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> seen;
  for (const auto& sql : statements) {
    const std::string_view head(sql);
    if (!seen.insert(sql).second || head.starts_with("BEGIN") || head.starts_with("COMMIT") ||
        head.starts_with("ROLLBACK") || head.starts_with("PRAGMA") || head.starts_with("CREATE")) {
      continue;
    }
    auto stmt = db.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message;
    if (!stmt) continue;
    while (stmt->step().value_or(false)) out.emplace_back(sql, stmt->read_text(3).value());
  }
  return out;
}

// On a journal of many jobs of every kind, nothing a start runs reads the
// jobs table whole, and nothing a job runs does either.
TEST_F(JournalSeeding, OverALargeJournalTheStartAndTheJobsUseIndexes) {
  journal();
  close_journal();
  sql("BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
      "INSERT INTO jobs SELECT 'aged-' || i, 'action-' || i, 'printer-1', 'receipt', "
      "CASE i % 6 WHEN 0 THEN 'queued' WHEN 1 THEN 'printed' WHEN 2 THEN 'failed' WHEN 3 THEN "
      "'unknown_outcome' WHEN 4 THEN 'cancelled' ELSE 'printed' END, i % 3 = 0, i % 6 <> 0, NULL, "
      "CASE WHEN i > 45000 THEN " +
      literal(printer_to_stored_text(make_printer()).value()) + " END, CASE WHEN i > 45000 THEN " +
      literal(request_to_stored_text(make_request("aged")).value()) + " END, " +
      std::to_string(start_ms - 400 * 86'400'000LL) + " + i * 600000, " +
      std::to_string(start_ms - 400 * 86'400'000LL) +
      " + i * 600000 FROM n;"
      "INSERT OR IGNORE INTO pulsed_actions SELECT action_id, updated_ms FROM jobs WHERE open_cash_drawer = "
      "1 "
      "AND attempt_count > 0;"
      "COMMIT;");
  clock_->advance_ms(60'000);
  StatementLog log;
  journal();
  log.stop();
  const auto at_start = log.take();
  ASSERT_FALSE(at_start.empty());
  for (const auto& [sql, line] : plans(raw(), at_start)) {
    EXPECT_FALSE(line.starts_with("SCAN")) << sql << "\n  " << line;
  }

  insert("job-1", "sale-1", PrintJobKind::Receipt, true);
  insert("job-2", "sale-1", PrintJobKind::DrawerOpen, true);
  EXPECT_TRUE(
      expect_ok(journal().insert_print_job(make_request("job-1", "sale-1"), make_printer(), true)).duplicate);
  expect_ok(journal().mark_job_dispatching("job-1"));
  expect_ok(journal().finish_print_job("job-1", JobOutcome::UnknownOutcome, "PRINTER_TIMEOUT"));
  expect_ok(journal().resolve_unknown_job("job-1", ResolvedOutcome::Printed));
  expect_ok(journal().cancel_print_job("job-2"));
  insert("job-3", "sale-3");
  expect_ok(journal().mark_job_dispatching("job-3"));
  clock_->advance_ms(3 * 86'400'000LL);  // the oldest jobs with texts are due: the finish prunes
  expect_ok(journal().finish_print_job("job-3", JobOutcome::Failed, "PRINTER_OFFLINE"));
  expect_ok(journal().list_print_jobs(50));
  expect_ok(journal().list_print_jobs(50, PrintJobStatus::Failed));
  close_journal();
  const auto per_job = log.take();
  ASSERT_FALSE(per_job.empty());
  for (const auto& [sql, line] : plans(raw(), per_job)) {
    // The unfiltered list walks its own index in list order and stops at
    // its limit, ordering only the jobs of one time among themselves;
    // nothing else walks a table or sorts one.
    const bool ordered_walk = line == "SCAN jobs USING INDEX jobs_unpruned_list_order";
    const bool tie_order = line == "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY";
    EXPECT_TRUE(!line.starts_with("SCAN") || ordered_walk) << sql << "\n  " << line;
    EXPECT_TRUE(line.find("TEMP B-TREE") == std::string::npos || tie_order) << sql << "\n  " << line;
  }
}

}  // namespace
}  // namespace hub_core::journal::test
