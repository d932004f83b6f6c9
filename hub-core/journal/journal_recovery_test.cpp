#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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
  // A valid header and schema, but the jobs table's page overwritten: SQLite
  // opens the file, and only the start-up fix-ups trip over the damage.
  for (int i = 0; i < 20; ++i) insert("job-" + std::to_string(i), "action-" + std::to_string(i));
  close_all();
  std::string bytes = read_file(path());
  ASSERT_GE(bytes.size(), 8192u);
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\xff');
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

}  // namespace
}  // namespace hub_core::journal::test
