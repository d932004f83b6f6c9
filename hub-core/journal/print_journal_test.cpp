/*
 * Tests PrintJournal through a JournalFixture whose fake clock (clock_) stamps every write,
 * checking each returned record against what the jobs and pulsed_actions tables hold afterwards.
 * Queued jobs may be dispatched, cancelled or failed; dispatched jobs finish printed, failed or
 * unknown_outcome; jobs in doubt may finish again or be resolved by a person, and every refused
 * call must leave its row untouched. Dispatching a job that asks for the cash drawer records its
 * action as pulsed, and later inserts for that action lose the drawer flag. Finishing a job also
 * prunes the payloads of old finished jobs, and a damaged stored row is reported as an error
 * rather than skipped.
 */
#include "hub-core/journal/print_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "hub-core/journal/journal_test_support.hpp"
#include "hub-core/journal/print_job_record_value.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::journal::test {
namespace {

using Kind = PrintJobKind;
using Status = PrintJobStatus;

class PrintJournalOps : public JournalFixture {};

TEST_F(PrintJournalOps, InsertStoresAQueuedJobAndReadsItBack) {
  // The milliseconds part (.123) must carry through to the created_at text, and updated_at starts
  // equal to it.
  clock_->set_ms(1'700'000'000'123);
  auto outcome =
      expect_ok(journal().insert_print_job(make_request("job-1"), make_printer("printer-9"), true));
  EXPECT_FALSE(outcome.duplicate);
  const PrintJobRecord& job = outcome.job;
  EXPECT_EQ(job.id, "job-1");
  EXPECT_EQ(job.action_id, "action-1");
  // The stored printer_id comes from the printer argument, so a request naming another printer
  // cannot redirect the job.
  EXPECT_EQ(job.printer_id, "printer-9") << "the printer's id, not the request's printerId";
  EXPECT_EQ(job.job_kind, Kind::Receipt);
  EXPECT_EQ(job.status, Status::Queued);
  EXPECT_TRUE(job.open_cash_drawer);
  EXPECT_EQ(job.attempt_count, 0u);
  EXPECT_EQ(job.error_message, std::nullopt);
  EXPECT_EQ(job.printer_snapshot, make_printer("printer-9"));
  EXPECT_EQ(job.request, make_request("job-1"));
  EXPECT_EQ(job.created_at, "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(job.updated_at, job.created_at);
  // The drawer is recorded as pulsed only at dispatch, so a job that is still queued leaves
  // pulsed_actions empty.
  EXPECT_FALSE(pulsed("action-1")) << "queued is not kicked";
}

// Setup: job-1 is printed after one dispatch (attempt_count 1) and job-2 is still queued, so each
// duplicate can be told apart by the record it returns.
TEST_F(PrintJournalOps, DuplicatesByIdAndByActionAndKindWriteNothing) {
  insert("job-1", "action-1", Kind::Receipt);
  expect_ok(journal().mark_job_dispatching("job-1"));
  expect_ok(journal().finish_print_job("job-1", JobOutcome::Printed, std::nullopt));
  insert("job-2", "action-2", Kind::Receipt);
  clock_->advance_ms(5000);

  struct Case {
    const char* name;
    PrintJobRequest request;
    std::string found_id;
    Status found_status;
  };
  const Case cases[] = {
      {"same id", make_request("job-1", "other-action", Kind::Kitchen), "job-1", Status::Printed},
      {"same action and kind", make_request("job-new", "action-1", Kind::Receipt), "job-1", Status::Printed},
      // One job matches the id, another the action and kind: the id wins.
      {"id beats action", make_request("job-2", "action-1", Kind::Receipt), "job-2", Status::Queued},
  };
  // Every case must return the existing record unchanged rather than the request it was given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = expect_ok(journal().insert_print_job(c.request, make_printer(), true));
    EXPECT_TRUE(outcome.duplicate);
    EXPECT_EQ(outcome.job.id, c.found_id);
    EXPECT_EQ(outcome.job.status, c.found_status);
    // Only job-1 was dispatched, once, so only it shows an attempt.
    EXPECT_EQ(outcome.job.attempt_count, c.found_id == "job-1" ? 1u : 0u);
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM jobs"), 2);
  // None of the duplicate calls, though each asked for the drawer, added a pulse record.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM pulsed_actions"), 0);

  // The same action with another kind is a new job.
  auto other_kind = expect_ok(journal().insert_print_job(make_request("job-3", "action-1", Kind::ReprintCopy),
                                                         make_printer(), false));
  // Duplicates are keyed on action and kind together, so ReprintCopy for action-1 is a fresh row.
  EXPECT_FALSE(other_kind.duplicate);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM jobs"), 3);
}

TEST_F(PrintJournalOps, AKickedDrawerIsNeverKickedByANewJobOfItsAction) {
  insert("job-1", "sale-7", Kind::Receipt, true);
  expect_ok(journal().mark_job_dispatching("job-1"));
  // The pulse is recorded at dispatch, before the outcome is known.
  EXPECT_TRUE(pulsed("sale-7"));
  expect_ok(journal().finish_print_job("job-1", JobOutcome::Failed, "PRINTER_OFFLINE"));
  // A failure does not clear the pulse record, since the drawer may have opened before the send
  // failed.
  EXPECT_TRUE(pulsed("sale-7")) << "a failed send may still have kicked the drawer";

  auto reprint = insert("job-2", "sale-7", Kind::DrawerOpen, true);
  // sale-7 is already pulsed, so the insert stores open_cash_drawer as false even though true was
  // passed.
  EXPECT_FALSE(reprint.open_cash_drawer);
  auto other_action = insert("job-3", "sale-8", Kind::DrawerOpen, true);
  // Only the pulse record of the same action blocks the drawer; sale-8 keeps its flag.
  EXPECT_TRUE(other_action.open_cash_drawer);
}

TEST_F(PrintJournalOps, MarkDispatchingCountsAttemptsAndStampsTime) {
  insert("job-1");
  clock_->advance_ms(1234);
  auto job = expect_ok(journal().mark_job_dispatching("job-1"));
  EXPECT_EQ(job.status, Status::Dispatching);
  EXPECT_EQ(job.attempt_count, 1u);
  // Only updated_at moves, by the 1234 ms the clock advanced; created_at keeps the fixture's start
  // time.
  EXPECT_EQ(job.updated_at, "2024-06-10T06:13:21.234Z");
  EXPECT_EQ(job.created_at, "2024-06-10T06:13:20.000Z");
  // A second dispatch is refused with the from->to pair in the code, so a retry cannot run while a
  // send is in flight.
  EXPECT_EQ(error_code_of(journal().mark_job_dispatching("job-1")),
            "INVALID_PRINT_JOB_TRANSITION:dispatching->dispatching");
}

// One value per state-changing journal call, so the transition table can pair every status with
// every call.
enum class Op { Mark, FinishPrinted, FinishFailed, FinishUnknown, Cancel, ResolvePrinted, ResolveFailed };

// Maps each Op to its call, with fixed messages ("PRINTER_OFFLINE", "SEND_TIMED_OUT") that the
// table's expected messages rely on.
std::expected<PrintJobRecord, JournalError> apply(PrintJournal& journal, Op op, const std::string& id) {
  switch (op) {
    case Op::Mark: return journal.mark_job_dispatching(id);
    case Op::FinishPrinted: return journal.finish_print_job(id, JobOutcome::Printed, std::nullopt);
    case Op::FinishFailed: return journal.finish_print_job(id, JobOutcome::Failed, "PRINTER_OFFLINE");
    case Op::FinishUnknown: return journal.finish_print_job(id, JobOutcome::UnknownOutcome, "SEND_TIMED_OUT");
    case Op::Cancel: return journal.cancel_print_job(id);
    case Op::ResolvePrinted: return journal.resolve_unknown_job(id, ResolvedOutcome::Printed);
    case Op::ResolveFailed: return journal.resolve_unknown_job(id, ResolvedOutcome::Failed);
  }
  // Reached only for a value outside the enumerators.
  return std::unexpected(JournalError::not_found());
}

// Ops that bring a new queued job to each status.
std::vector<Op> path_to(Status status) {
  // Failed and Cancelled are reached straight from queued; Printed and UnknownOutcome need a
  // dispatch first, which is what decides the expected attempt_count below.
  switch (status) {
    case Status::Queued: return {};
    case Status::Dispatching: return {Op::Mark};
    case Status::Printed: return {Op::Mark, Op::FinishPrinted};
    case Status::Failed: return {Op::FinishFailed};
    case Status::UnknownOutcome: return {Op::Mark, Op::FinishUnknown};
    case Status::Cancelled: return {Op::Cancel};
  }
  return {};
}

// Every case gets a fresh job, is walked to its starting status with path_to, then has one op
// applied; success must report the new status, message, time and attempt count, and refusal must
// leave the row byte-for-byte as before.
TEST_F(PrintJournalOps, EveryTransitionIsAllowedOrRefusedAsTheStateMachineSays) {
  struct Case {
    Status from;
    Op op;
    // For example "failed" on success, or "PRINT_JOB_NOT_CANCELLABLE" on refusal.
    std::string result;  // the new status text, or the error code
    // The error_message the new record must carry; nullopt means none, so a finish without a
    // message must clear any earlier one.
    std::optional<std::string> message = std::nullopt;
  };
  // Prefix of the refusal code; the suffix is the from->to pair of wire texts.
  const std::string T = "INVALID_PRINT_JOB_TRANSITION:";
  const Case cases[] = {
      {Status::Queued, Op::Mark, "dispatching"},
      {Status::Queued, Op::FinishPrinted, T + "queued->printed"},
      {Status::Queued, Op::FinishFailed, "failed", "PRINTER_OFFLINE"},
      {Status::Queued, Op::FinishUnknown, T + "queued->unknown_outcome"},
      {Status::Queued, Op::Cancel, "cancelled"},
      {Status::Queued, Op::ResolvePrinted, "PRINT_JOB_UNKNOWN_OUTCOME"},
      {Status::Dispatching, Op::Mark, T + "dispatching->dispatching"},
      {Status::Dispatching, Op::FinishPrinted, "printed"},
      {Status::Dispatching, Op::FinishFailed, "failed", "PRINTER_OFFLINE"},
      {Status::Dispatching, Op::FinishUnknown, "unknown_outcome", "SEND_TIMED_OUT"},
      {Status::Dispatching, Op::Cancel, "PRINT_JOB_NOT_CANCELLABLE"},
      {Status::Dispatching, Op::ResolveFailed, "PRINT_JOB_UNKNOWN_OUTCOME"},
      {Status::UnknownOutcome, Op::Mark, T + "unknown_outcome->dispatching"},
      // A finish without a message clears the earlier one.
      {Status::UnknownOutcome, Op::FinishPrinted, "printed"},
      {Status::UnknownOutcome, Op::FinishFailed, "failed", "PRINTER_OFFLINE"},
      {Status::UnknownOutcome, Op::FinishUnknown, T + "unknown_outcome->unknown_outcome"},
      {Status::UnknownOutcome, Op::Cancel, "PRINT_JOB_NOT_CANCELLABLE"},
      {Status::UnknownOutcome, Op::ResolvePrinted, "printed"},
      {Status::UnknownOutcome, Op::ResolveFailed, "failed", "HUMAN_CONFIRMED_NOT_PRINTED"},
      {Status::Printed, Op::Mark, T + "printed->dispatching"},
      {Status::Printed, Op::FinishPrinted, T + "printed->printed"},
      {Status::Printed, Op::FinishFailed, T + "printed->failed"},
      {Status::Printed, Op::FinishUnknown, T + "printed->unknown_outcome"},
      {Status::Printed, Op::Cancel, "PRINT_JOB_NOT_CANCELLABLE"},
      {Status::Printed, Op::ResolvePrinted, "PRINT_JOB_UNKNOWN_OUTCOME"},
      {Status::Failed, Op::Mark, T + "failed->dispatching"},
      {Status::Failed, Op::FinishPrinted, T + "failed->printed"},
      {Status::Failed, Op::FinishUnknown, T + "failed->unknown_outcome"},
      {Status::Failed, Op::Cancel, "PRINT_JOB_NOT_CANCELLABLE"},
      {Status::Failed, Op::ResolveFailed, "PRINT_JOB_UNKNOWN_OUTCOME"},
      {Status::Cancelled, Op::Mark, T + "cancelled->dispatching"},
      {Status::Cancelled, Op::FinishFailed, T + "cancelled->failed"},
      {Status::Cancelled, Op::Cancel, "PRINT_JOB_NOT_CANCELLABLE"},
      {Status::Cancelled, Op::ResolvePrinted, "PRINT_JOB_UNKNOWN_OUTCOME"},
  };
  // A counter gives each case its own job and action ids, so no case sees another's state or pulse
  // record.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "job-" + std::to_string(++n);
    SCOPED_TRACE(id + " from " + std::string(json::wire_text(c.from)));
    insert(id, "action-" + id);
    // ASSERT ends this test if the path fails, because later cases would then start from the wrong
    // status.
    for (Op step : path_to(c.from)) ASSERT_TRUE(apply(journal(), step, id).has_value());
    // Snapshot of the fields a write could touch, compared after a refused call.
    const auto before = query_text(
        "SELECT status || '|' || attempt_count || '|' || updated_ms || '|' || "
        "IFNULL(error_message, '-') FROM jobs WHERE id = '" +
        id + "'");
    // The 10 ms step makes any stray write visible in updated_ms and lets a successful call be
    // checked against the new time.
    clock_->advance_ms(10);
    auto result = apply(journal(), c.op, id);
    if (result) {
      EXPECT_EQ(json::wire_text(result->status), c.result);
      EXPECT_EQ(result->error_message, c.message);
      EXPECT_EQ(result->updated_at, format_utc_ms(clock_->now_ms()));
      const auto path = path_to(c.from);
      // Only Mark increments attempt_count, so the count is 1 exactly when Mark was the op or in
      // the path, and 0 otherwise.
      const bool sent = c.op == Op::Mark || std::find(path.begin(), path.end(), Op::Mark) != path.end();
      EXPECT_EQ(result->attempt_count, sent ? 1u : 0u);
    } else {
      // On refusal the result holds the code instead of a record.
      EXPECT_EQ(journal_error_code(result.error()), c.result);
      EXPECT_EQ(query_text("SELECT status || '|' || attempt_count || '|' || updated_ms || '|' || "
                           "IFNULL(error_message, '-') FROM jobs WHERE id = '" +
                           id + "'"),
                before)
          << "a refusal changes nothing";
    }
  }
  // Each kind of call reports a missing id the same way.
  for (Op op : {Op::Mark, Op::FinishPrinted, Op::Cancel, Op::ResolveFailed}) {
    EXPECT_EQ(error_code_of(apply(journal(), op, "no-such-job")), "PRINT_JOB_NOT_FOUND");
  }
}

// The pulse and open-job checks below also show which rows pruning leaves alone.
TEST_F(PrintJournalOps, PruningEmptiesFinishedJobsStrictlyOlderThanTheRetention) {
  // Jobs finished at start_ms; the finishing prune runs at start_ms + retention (+1).
  insert("kept", "a-kept");
  insert("pruned", "a-pruned", Kind::Receipt, true);
  insert("queued-old", "a-queued", Kind::Receipt, true);
  insert("unknown-old", "a-unknown", Kind::Receipt, true);
  insert("trigger", "a-trigger");
  // unknown-old and pruned are finished at start_ms, kept 1 ms later; queued-old stays queued.
  for (const char* id : {"kept", "pruned", "unknown-old"}) expect_ok(journal().mark_job_dispatching(id));
  expect_ok(journal().finish_print_job("unknown-old", JobOutcome::UnknownOutcome, std::nullopt));
  expect_ok(journal().finish_print_job("pruned", JobOutcome::Printed, std::nullopt));
  clock_->advance_ms(1);
  expect_ok(journal().finish_print_job("kept", JobOutcome::Printed, std::nullopt));
  // pruned's own dispatch already recorded a-pruned, so that record is deleted first to show that
  // pruning writes it.
  sql("DELETE FROM pulsed_actions");  // so the prune's own pulse record shows

  // Exactly one retention after "kept" finished: "kept" is at the cutoff and
  // stays, "pruned" is one millisecond older and goes.
  clock_->advance_ms(default_retention_ms);
  // Finishing trigger is what runs the prune: now is start_ms + 1 + retention, so kept is exactly
  // one retention old and pruned one millisecond more.
  expect_ok(journal().finish_print_job("trigger", JobOutcome::Failed, std::nullopt));

  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM jobs WHERE id = 'kept' AND request IS NOT NULL AND printer_snapshot IS "
                "NOT NULL"),
      1);
  // A pruned row keeps its id and status and loses only its payload columns.
  EXPECT_EQ(
      query_int("SELECT COUNT(*) FROM jobs WHERE id = 'pruned' AND request IS NULL AND printer_snapshot IS "
                "NULL AND status = 'printed'"),
      1);
  // Pruning records the pruned job's action as pulsed, so its drawer stays blocked after the
  // payload is gone; queued-old was never pruned, and its record stays absent.
  EXPECT_TRUE(pulsed("a-pruned"));
  EXPECT_FALSE(pulsed("a-queued"));
  EXPECT_EQ(
      query_int(
          "SELECT COUNT(*) FROM jobs WHERE request IS NOT NULL AND id IN ('queued-old', 'unknown-old')"),
      2)
      << "jobs still open or in doubt keep everything";

  // A pruned job is gone from the API but still blocks a second insert.
  EXPECT_EQ(error_code_of(journal().cancel_print_job("pruned")), "PRINT_JOB_NOT_FOUND");
  const auto listed = expect_ok(journal().list_print_jobs(500));
  for (const auto& job : listed) EXPECT_NE(job.id, "pruned");
  // kept, queued-old, unknown-old and trigger.
  EXPECT_EQ(listed.size(), 4u);
  auto again = make_request("pruned", "a-pruned");
  again.qr_payload = "resubmitted";
  // Yet the duplicate check still finds the pruned row, so the resubmission is not printed again.
  auto duplicate = expect_ok(journal().insert_print_job(again, make_printer("printer-2"), false));
  EXPECT_TRUE(duplicate.duplicate);
  EXPECT_EQ(duplicate.job.status, Status::Printed);
  EXPECT_EQ(duplicate.job.request, again) << "a pruned duplicate comes back with this call's payloads";
  EXPECT_EQ(duplicate.job.printer_snapshot, make_printer("printer-2"));
  // created_at still comes from the stored row, not from this call.
  EXPECT_EQ(duplicate.job.created_at, format_utc_ms(start_ms));
}

TEST_F(PrintJournalOps, ListOrdersFiltersAndBoundsTheLimit) {
  // 604,800,000 ms.
  const std::int64_t week = 7 * 86'400'000;
  clock_->set_ms(start_ms - week);
  // doubt-old is created and left in doubt a week before the others.
  insert("doubt-old", "a1");
  expect_ok(journal().mark_job_dispatching("doubt-old"));
  expect_ok(journal().finish_print_job("doubt-old", JobOutcome::UnknownOutcome, std::nullopt));
  clock_->set_ms(start_ms);
  insert("same-time-first", "a2");
  insert("same-time-second", "a3");
  clock_->advance_ms(1);
  // newest is 1 ms later than the other two, which share one timestamp.
  insert("newest", "a4");
  expect_ok(journal().cancel_print_job("newest"));

  auto ids = [](const std::vector<PrintJobRecord>& jobs) {
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.id);
    return out;
  };
  using V = std::vector<std::string>;
  // The job in doubt leads the list though it is oldest; the rest run newest first, and of two
  // with the same time the later insert comes first.
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(50))),
            (V{"doubt-old", "newest", "same-time-second", "same-time-first"}));
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(50, Status::Queued))),
            (V{"same-time-second", "same-time-first"}));
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(50, Status::Cancelled))), (V{"newest"}));
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(50, Status::Printed))), V{});
  // Zero is raised to one rather than returning an empty list.
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(0))), (V{"doubt-old"})) << "a limit of 0 reads as 1";
  EXPECT_EQ(ids(expect_ok(journal().list_print_jobs(2))), (V{"doubt-old", "newest"}));

  // 505 more rows, for 509 in all, so the cap of 500 is hit.
  for (int i = 0; i < 505; ++i) insert("bulk-" + std::to_string(i), "bulk-" + std::to_string(i));
  // Larger limits are capped at 500.
  EXPECT_EQ(expect_ok(journal().list_print_jobs(10'000)).size(), 500u);
  EXPECT_EQ(expect_ok(journal().list_print_jobs(500)).size(), 500u);
}

// Each case damages one column of "bad" directly in SQL, and every call that reads that row must
// report the damage with the same code.
TEST_F(PrintJournalOps, UnreadableStoredRowsAreReportedNotSkipped) {
  insert("good", "a1");
  insert("bad", "a2");
  struct Case {
    const char* name;
    const char* damage;
    std::string code;
  };
  const Case cases[] = {
      {"kind in the wrong case", "UPDATE jobs SET job_kind = 'Receipt' WHERE id = 'bad'",
       "JOURNAL_CORRUPT: job_kind Receipt"},
      {"unknown status", "UPDATE jobs SET status = 'lost' WHERE id = 'bad'", "JOURNAL_CORRUPT: status lost"},
      {"attempt count past 32 bits", "UPDATE jobs SET attempt_count = 4294967296 WHERE id = 'bad'",
       "JOURNAL_DATABASE: column 6 (attempt_count) holds 4294967296, outside 0 to 4294967295"},
      {"text where a time belongs", "UPDATE jobs SET created_ms = 'soon' WHERE id = 'bad'",
       "JOURNAL_DATABASE: column 10 (created_ms) holds text where integer was expected"},
      {"broken UTF-8", "UPDATE jobs SET error_message = CAST(x'ff' AS TEXT) WHERE id = 'bad'",
       "JOURNAL_DATABASE: column 7 (error_message) holds text that is not UTF-8"},
      {"printer id of the wrong type", "UPDATE jobs SET printer_snapshot = '{\"id\":7}' WHERE id = 'bad'",
       "JOURNAL_CORRUPT: invalid type: integer `7`, expected a string at line 1 column 7"},
      {"printer text cut short",
       "UPDATE jobs SET printer_snapshot = substr(printer_snapshot, 1, 40) WHERE id = 'bad'",
       "JOURNAL_CORRUPT: EOF while parsing a string at line 1 column 40"},
      {"request without its action", "UPDATE jobs SET request = '{\"id\":\"bad\"}' WHERE id = 'bad'",
       "JOURNAL_CORRUPT: missing field `actionId` at line 1 column 12"},
      {"text after the printer",
       "UPDATE jobs SET printer_snapshot = printer_snapshot || '\n x' WHERE id = 'bad'",
       "JOURNAL_CORRUPT: trailing characters at line 2 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores "bad" to valid values copied from "good" before each case, so each error comes from
    // that case's damage alone.
    sql("UPDATE jobs SET job_kind = 'receipt', status = 'queued', attempt_count = 0, created_ms = 1, "
        "error_message = NULL, printer_snapshot = (SELECT printer_snapshot FROM jobs WHERE id = 'good'), "
        "request = (SELECT request FROM jobs WHERE id = 'good') WHERE id = 'bad'");
    sql(c.damage);
    // Both a transition and a cancel read the row first and fail before writing.
    EXPECT_EQ(error_code_of(journal().mark_job_dispatching("bad")), c.code);
    EXPECT_EQ(error_code_of(journal().cancel_print_job("bad")), c.code);
    // One damaged row makes the whole list fail instead of being dropped from it.
    EXPECT_EQ(error_code_of(journal().list_print_jobs(10)), c.code) << "the list fails as a whole";
    // The insert fails too, because its duplicate lookup by id reads the damaged row.
    EXPECT_EQ(error_code_of(journal().insert_print_job(make_request("bad", "a9"), make_printer(), false)),
              c.code);
  }
  EXPECT_TRUE(journal().mark_job_dispatching("good").has_value()) << "other rows stay usable";
}

// The API's text of a record, so that two records compare byte for byte.
std::string api_text(const PrintJobRecord& record) {
  // value() throws if the record cannot be converted, which fails the test.
  return json::json_value_to_text(print_job_record_to_value(record).value());
}

// Compares, through the API's text, each record a call returns with the record listed right
// afterwards for the same row, so a call cannot report something other than what it stored.
TEST_F(PrintJournalOps, EveryReturnedRecordIsTheRecordItsRowReadsAs) {
  auto listed = [&](const std::string& id) {
    for (const auto& job : expect_ok(journal().list_print_jobs(500))) {
      if (job.id == id) return api_text(job);
    }
    return std::string("(not listed)");
  };
  auto request = make_request("job-1", "action-1", Kind::Kitchen);
  model::KitchenTicket ticket;
  ticket.id = "ticket-1";
  ticket.order_id = "order-1";
  // Non-ASCII text, an escaped quote, a newline, a fractional quantity, a negative zero and a
  // default options entry all have to survive storage and reading unchanged.
  ticket.order_type = "\u0635\u0627\u0644\u0629";
  ticket.lines.resize(2);
  ticket.lines[0].quantity = 1.5;
  ticket.lines[0].note = "no \"ice\"\n\u0628\u062f\u0648\u0646";
  ticket.lines[1].quantity = -0.0;
  ticket.lines[1].options_snapshot.resize(1);
  request.kitchen_ticket = ticket;

  // Each record is taken before the list reads its row again.
  const std::string inserted =
      api_text(expect_ok(journal().insert_print_job(request, make_printer(), true)).job);
  EXPECT_EQ(inserted, listed("job-1"));
  clock_->advance_ms(7);
  const std::string marked = api_text(expect_ok(journal().mark_job_dispatching("job-1")));
  EXPECT_EQ(marked, listed("job-1"));
  clock_->advance_ms(7);
  const std::string in_doubt =
      api_text(expect_ok(journal().finish_print_job("job-1", JobOutcome::UnknownOutcome, "TIMED_OUT")));
  EXPECT_EQ(in_doubt, listed("job-1"));
  clock_->advance_ms(7);
  const std::string resolved =
      api_text(expect_ok(journal().resolve_unknown_job("job-1", ResolvedOutcome::Failed)));
  EXPECT_EQ(resolved, listed("job-1"));

  insert("job-2", "action-2");
  const std::string cancelled = api_text(expect_ok(journal().cancel_print_job("job-2")));
  EXPECT_EQ(cancelled, listed("job-2"));
  insert("job-3", "action-3");
  expect_ok(journal().mark_job_dispatching("job-3"));
  expect_ok(journal().finish_print_job("job-3", JobOutcome::UnknownOutcome, "TIMED_OUT"));
  const std::string printed =
      api_text(expect_ok(journal().finish_print_job("job-3", JobOutcome::Printed, std::nullopt)));
  // job-3 carried "TIMED_OUT" from the earlier finish; the printed record and its row must both
  // show none.
  EXPECT_EQ(printed, listed("job-3")) << "a finish without a message clears the stored one";
}

// Values that could be written but not read back must fail the whole write and leave the table as
// it was.
TEST_F(PrintJournalOps, WritesWhoseValuesCannotBeReadBackFailAndLeaveNothing) {
  auto not_utf8 = make_request("job-bytes", "a-bytes");
  // A lone 0xff byte is not valid UTF-8; the refusal names the request column as a read of it
  // would.
  not_utf8.qr_payload = "caf\xff";
  EXPECT_EQ(error_code_of(journal().insert_print_job(not_utf8, make_printer(), false)),
            "JOURNAL_DATABASE: column 9 (request) holds text that is not UTF-8");

  auto not_finite = make_request("job-nan", "a-nan", Kind::Kitchen);
  model::KitchenTicket ticket;
  ticket.lines.resize(1);
  ticket.lines[0].quantity = std::numeric_limits<double>::quiet_NaN();
  not_finite.kitchen_ticket = ticket;
  const std::string code = error_code_of(journal().insert_print_job(not_finite, make_printer(), false));
  // Only the prefix is fixed for the NaN quantity, because the rest comes from the JSON layer.
  EXPECT_TRUE(code.starts_with("JOURNAL_CORRUPT: ")) << code;
  // Neither failed insert left a row.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM jobs"), 0);

  insert("job-1");
  expect_ok(journal().mark_job_dispatching("job-1"));
  clock_->advance_ms(5);
  EXPECT_EQ(
      error_code_of(journal().finish_print_job("job-1", JobOutcome::Failed, std::string("cut \xe2\x82"))),
      "JOURNAL_DATABASE: column 7 (error_message) holds text that is not UTF-8");
  EXPECT_EQ(query_text("SELECT status || '|' || IFNULL(error_message, '-') FROM jobs WHERE id = 'job-1'"),
            "dispatching|-");

  insert("job-2", "action-2");
  // At the largest 32-bit count, the next dispatch would make 4294967296.
  sql("UPDATE jobs SET attempt_count = 4294967295 WHERE id = 'job-2'");
  EXPECT_EQ(error_code_of(journal().mark_job_dispatching("job-2")),
            "JOURNAL_DATABASE: column 6 (attempt_count) holds 4294967296, outside 0 to 4294967295");
  EXPECT_EQ(query_text("SELECT status || '|' || attempt_count FROM jobs WHERE id = 'job-2'"),
            "queued|4294967295");
}

// Pruning must judge each job by its own stored updated_ms, however that value was set.
TEST_F(PrintJournalOps, PruningKeepsUpWithOtherWritersAndAClockSetBack) {
  const std::int64_t day = 86'400'000;
  auto is_pruned = [&](const std::string& id) {
    return query_int("SELECT request IS NULL AND printer_snapshot IS NULL FROM jobs WHERE id = '" + id +
                     "'") == 1;
  };
  auto finish = [&](const std::string& id) {
    insert(id, "action-" + id);
    // Finishing from queued as failed is allowed, and each finish runs a prune.
    expect_ok(journal().finish_print_job(id, JobOutcome::Failed, std::nullopt));
  };

  // Another connection ages a finished job: the next finish prunes it.
  finish("aged-elsewhere");
  // A second connection moves the job's finish time 100 days back; only the stored value can tell
  // the journal that.
  sql("UPDATE jobs SET updated_ms = updated_ms - 100 * 86400000 WHERE id = 'aged-elsewhere'");
  finish("trigger-1");
  EXPECT_TRUE(is_pruned("aged-elsewhere"));
  EXPECT_FALSE(is_pruned("trigger-1"));

  // A job finished while the clock was set back is pruned a retention after
  // its own finish, not after the later ones.
  clock_->advance_ms(10 * day);
  finish("later");
  clock_->advance_ms(-5 * day);
  finish("set-back");
  clock_->advance_ms(default_retention_ms + 1);
  finish("trigger-2");
  EXPECT_TRUE(is_pruned("set-back"));
  EXPECT_FALSE(is_pruned("later"));
  // Now T+10d+retention+1: later is retention+1 old and goes, while trigger-2 finished only 5 days
  // ago.
  clock_->advance_ms(5 * day);
  finish("trigger-3");
  EXPECT_TRUE(is_pruned("later"));
  EXPECT_FALSE(is_pruned("trigger-2"));
}

// These are the exact texts the API reports, so changing one changes the wire contract.
TEST(JournalErrorCode, TextsAreTheCodesTheApiCarries) {
  EXPECT_EQ(journal_error_code(JournalError::not_found()), "PRINT_JOB_NOT_FOUND");
  EXPECT_EQ(journal_error_code(JournalError::invalid_transition("printed", "dispatching")),
            "INVALID_PRINT_JOB_TRANSITION:printed->dispatching");
  EXPECT_EQ(journal_error_code(JournalError::not_cancellable()), "PRINT_JOB_NOT_CANCELLABLE");
  EXPECT_EQ(journal_error_code(JournalError::unknown_outcome()), "PRINT_JOB_UNKNOWN_OUTCOME");
  EXPECT_EQ(journal_error_code(JournalError::database({5, "database is locked"})),
            "JOURNAL_DATABASE: database is locked");
  // print_journal_error_text turns a read message into the JOURNAL_CORRUPT form that the
  // corrupt-row cases above expect.
  EXPECT_EQ(journal_error_code(print_journal_error_text("trailing characters at line 1 column 3")),
            "JOURNAL_CORRUPT: trailing characters at line 1 column 3");
  EXPECT_EQ(journal_error_code(JournalError::lock_poisoned()), "JOURNAL_LOCK_POISONED");
}

}  // namespace
}  // namespace hub_core::journal::test
