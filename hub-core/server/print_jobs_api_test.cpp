/*
 * Drives the print-job HTTP routes end to end through the router's handler. The fixture uses a
 * real journal in a temporary folder, a manual clock, a cloud link holding a paired credential,
 * and a transport factory that sends the counter printer's traffic to a loopback printer. Each
 * test seeds jobs, either straight through the journal with store_job or through POST requests,
 * then checks status codes, JSON bodies and what the loopback printer received. The renderer
 * writes each job's id as its bytes, so printer_.received() lists job ids in send order. Every
 * request carries the allowed origin, so replies carry the matching allow-origin header.
 */
#include "hub-core/server/print_jobs_api.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/server/api_router.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::server {
namespace {

namespace asio = boost::asio;
namespace ht = hub_core::testing;
using journal::JobOutcome;
using model::PrintJobStatus;

constexpr std::string_view kOrigin = "https://till.tavro.test";
constexpr std::string_view kCounterPrinter = "192.168.1.50:9100";

// The bytes of a job are its id, so what reached the printer is plain to see;
// a job named "crash" makes the renderer throw.
class JobIdRenderer final : public service::JobRenderer {
 public:
  std::expected<service::RenderedJob, service::RenderError> render(const model::PrintJobRequest&,
                                                                   const model::PrinterSummary&,
                                                                   const journal::PrintJobRecord& stored,
                                                                   const service::SubmissionFlags&) override {
    // Throwing, rather than returning a RenderError, makes the pool step end without a result,
    // which the service reports as TaskFailed.
    if (stored.id == "crash") throw std::runtime_error("glyph cache corrupt");
    return service::RenderedJob{std::vector<std::uint8_t>(stored.id.begin(), stored.id.end())};
  }
};

// Takes the request by value so that it lives in the coroutine frame for the whole awaited handler
// call.
asio::awaitable<net::Response> call_handler(const net::Handler& handler, net::Request request) {
  co_return co_await handler(request);
}

// Joins status and body with one space, giving strings such as 404 followed by the JSON error
// body, which the tests compare whole.
std::string status_and_body(const net::Response& r) {
  return std::to_string(r.status) + " " + r.body;
}

// The routes as the hub core serves them, on a paired hub with a journal in a
// temp folder, the bytes going to one loopback printer.
class PrintJobsApi : public ::testing::Test {
 protected:
  // The redirect is set before the service exists, so no job can reach the factory unredirected;
  // the journal, credential file and seal key all live under dir_, which is declared first and so
  // destroyed last.
  PrintJobsApi() {
    transports_->redirect(std::string(kCounterPrinter), printer_.port());
    // Recovering with clock_ makes every stored timestamp follow the manual clock rather than wall
    // time.
    auto journal = journal::recover_print_journal(dir_.path() / "hub.db", clock_, default_retention_ms);
    EXPECT_TRUE(journal.has_value());
    service_ = service::new_print_service(std::move(*journal), transports_, std::make_unique<JobIdRenderer>(),
                                          rig_.pool());
    auto link = cloud::new_cloud_link(
        "http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                  dir_.path() / "credential.bin",
                                  std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    EXPECT_TRUE(link.has_value());
    (*link)->set_credential(ht::paired_credential());

    ApiState state;
    state.print_service = service_;
    state.cloud = *link;
    // Only kOrigin is allowed, and call() always sends it.
    state.allowed_origins = std::make_shared<const net::OriginSet>(net::OriginSet{std::string(kOrigin)});
    state.executor = rig_.io().get_executor();
    handler_ = api_router(state).into_handler();
  }
  // Drops the fixture's handle first; the service refers to rig_'s pool and must not outlive it.
  ~PrintJobsApi() override { service_.reset(); }

  // Runs the routed request to completion on the rig and returns the reply.
  net::Response call(std::string method, std::string target, std::string body = {}) {
    net::Headers headers;
    headers.add("origin", kOrigin);
    return rig_.run(call_handler(handler_, net::make_request(std::move(method), std::move(target),
                                                             std::move(headers), std::move(body))));
  }

  // A stored job in the given state, made through the journal itself; the
  // clock moves one second per job so that creation order is plain.
  void store_job(const std::string& id, PrintJobStatus status, std::optional<std::string> error = {}) {
    // Advancing before each insert puts the n-th stored job n seconds after the start, so the
    // third job in the list test shows a createdAt three seconds in.
    clock_->advance_ms(1000);
    auto& journal = service_->journal();
    const auto printer = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));
    // Every job is inserted first and so starts queued; the later steps are the journal's own
    // transitions.
    ASSERT_TRUE(journal.insert_print_job(ht::receipt_request(id, "prn-1"), printer, false));
    if (status == PrintJobStatus::Queued) return;
    if (status == PrintJobStatus::Cancelled) {
      ASSERT_TRUE(journal.cancel_print_job(id));
      return;
    }
    // Printed, Failed and UnknownOutcome all pass through dispatching before they finish; a
    // Dispatching job stops after this mark.
    ASSERT_TRUE(journal.mark_job_dispatching(id));
    // Any status other than Printed or Failed that gets here maps to UnknownOutcome; for
    // Dispatching the value goes unused.
    const JobOutcome outcome = status == PrintJobStatus::Printed  ? JobOutcome::Printed
                               : status == PrintJobStatus::Failed ? JobOutcome::Failed
                                                                  : JobOutcome::UnknownOutcome;
    if (status != PrintJobStatus::Dispatching) {
      ASSERT_TRUE(journal.finish_print_job(id, outcome, error));
    }
  }

  // The ids of a list reply, in order.
  std::vector<std::string> listed_ids(const net::Response& reply) {
    std::vector<std::string> ids;
    auto value = json::parse_json(reply.body);
    // EXPECT rather than ASSERT because the function returns a value; a bad reply yields no ids,
    // so the caller's comparison fails too, with the body printed.
    EXPECT_TRUE(value && reply.status == 200) << status_and_body(reply);
    if (!value) return ids;
    for (const auto& job : value->as_object().find("jobs")->as_array())
      ids.push_back(job.as_object().find("id")->as_string());
    return ids;
  }

  ht::TempDir dir_;
  ht::LoopbackPrinter printer_;
  std::shared_ptr<ht::RedirectTransportFactory> transports_ =
      std::make_shared<ht::RedirectTransportFactory>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'767'225'600'000);
  ht::AsyncRig rig_{2, 2};
  // Declared after rig_, so it is destroyed before the pool it refers to.
  service::PrintServiceHandle service_;
  net::Handler handler_;
};

// Jobs are stored old-printed, in-doubt, failed, queued, new-printed, one second apart; the
// unknown-outcome job comes first and the rest follow newest first.
TEST_F(PrintJobsApi, ListsJobsInDoubtFirstThenNewestWithItsFilters) {
  store_job("old-printed", PrintJobStatus::Printed);
  store_job("in-doubt", PrintJobStatus::UnknownOutcome, "PRINTER_WRITE_TIMEOUT");
  store_job("failed", PrintJobStatus::Failed, "PRINTER_CONNECT_TIMEOUT");
  store_job("queued", PrintJobStatus::Queued);
  store_job("new-printed", PrintJobStatus::Printed);

  using Ids = std::vector<std::string>;
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs")),
            (Ids{"in-doubt", "new-printed", "queued", "failed", "old-printed"}));
  // The limit cuts after ordering, so the in-doubt job still leads.
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?limit=2")), (Ids{"in-doubt", "new-printed"}));
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?status=printed")), (Ids{"new-printed", "old-printed"}));
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?status=printed&limit=1&fields=summary")),
            (Ids{"new-printed"}));
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?status=cancelled")), Ids{});
  // When status is given twice, the last value (failed) decides, and page does not offset the
  // list; limit=5&limit=x below likewise fails on its last value.
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?page=2&status=printed&status=failed")), (Ids{"failed"}));

  const auto full = call("GET", "/print-jobs?status=failed");
  EXPECT_EQ(full.headers.first("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(full.headers.first("access-control-allow-origin"), kOrigin);
  // Full records list their keys in alphabetical order, starting with the job's action id.
  EXPECT_TRUE(full.body.starts_with(R"({"jobs":[{"actionId":"action-failed","attemptCount":1,)"))
      << full.body;

  const auto summary = call("GET", "/print-jobs?status=failed&fields=summary");
  // The summary body is matched exactly: sorted keys, createdAt equal to updatedAt because the
  // clock did not move while the job finished, and errorMessage holding the text passed to
  // store_job.
  EXPECT_EQ(summary.body, R"({"jobs":[{"createdAt":"2026-01-01T00:00:03.000Z",)"
                          R"("errorMessage":"PRINTER_CONNECT_TIMEOUT","id":"failed","jobKind":"receipt",)"
                          R"("printerName":"Counter prn-1","receiptNumber":1042,"status":"failed",)"
                          R"("updatedAt":"2026-01-01T00:00:03.000Z"}]})");

  // Filter values are case-sensitive and the limit must be positive; each refusal is a 400 with
  // its own code.
  const std::pair<const char*, const char*> refused[] = {
      {"/print-jobs?status=Queued", R"(400 {"message":"INVALID_STATUS"})"},
      {"/print-jobs?limit=0", R"(400 {"message":"INVALID_LIMIT"})"},
      {"/print-jobs?limit=5&limit=x", R"(400 {"message":"INVALID_LIMIT"})"},
      {"/print-jobs?fields=Summary", R"(400 {"message":"INVALID_FIELDS"})"},
  };
  for (const auto& [target, expected] : refused)
    EXPECT_EQ(status_and_body(call("GET", target)), expected) << target;
}

// With 501 queued jobs, the default gives 100, a limit above 500 is cut to 500, and a limit too
// large for 64 bits is also cut rather than refused.
TEST_F(PrintJobsApi, AListHoldsAtMost500Jobs) {
  for (int i = 0; i < 501; ++i) store_job("job-" + std::to_string(i), PrintJobStatus::Queued);
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs")).size(), 100u);
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?limit=600&fields=summary")).size(), 500u);
  EXPECT_EQ(listed_ids(call("GET", "/print-jobs?limit=99999999999999999999999")).size(), 500u);
}

TEST_F(PrintJobsApi, ResolvingAJobInDoubtAsFailedRecordsThatAPersonSaidSo) {
  store_job("in-doubt", PrintJobStatus::UnknownOutcome, "PRINTER_WRITE_TIMEOUT");
  store_job("printed", PrintJobStatus::Printed);

  // Resolving as failed replaces PRINTER_WRITE_TIMEOUT with a fixed marker of human confirmation.
  const auto settled = call("POST", "/print-jobs/in-doubt/resolve-unknown", R"({"outcome":"failed"})");
  ASSERT_EQ(settled.status, 200) << settled.body;
  auto value = json::parse_json(settled.body);
  ASSERT_TRUE(value);
  const auto& job = value->as_object().find("job")->as_object();
  EXPECT_EQ(job.find("status")->as_string(), "failed");
  EXPECT_EQ(job.find("errorMessage")->as_string(), "HUMAN_CONFIRMED_NOT_PRINTED");

  // A job that is not in doubt yields the journal's UnknownOutcome kind, which
  // service_error_to_api answers with 409.
  EXPECT_EQ(status_and_body(call("POST", "/print-jobs/printed/resolve-unknown", R"({"outcome":"printed"})")),
            R"(409 {"message":"PRINT_JOB_UNKNOWN_OUTCOME"})");
  // The body is read under any content type, and a value that is no object counts as none.
  EXPECT_EQ(status_and_body(call("POST", "/print-jobs/in-doubt/resolve-unknown", R"(["printed"])")),
            R"(400 {"message":"INVALID_RESOLUTION_OUTCOME"})");
}

TEST_F(PrintJobsApi, CancelTakesTheIdAsDecodedAndOnlyAQueuedJob) {
  store_job("order 7/a", PrintJobStatus::Queued);
  store_job("sent", PrintJobStatus::Dispatching);

  // %2F decodes to a slash inside the id segment rather than splitting the route, and %20 to a
  // space.
  const auto cancelled = call("POST", "/print-jobs/order%207%2Fa/cancel");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_NE(cancelled.body.find(R"("id":"order 7/a")"), std::string::npos) << cancelled.body;
  EXPECT_NE(cancelled.body.find(R"("status":"cancelled")"), std::string::npos) << cancelled.body;
  // A dispatching job is past the queue, so the journal refuses with NotCancellable, answered 409.
  EXPECT_EQ(status_and_body(call("POST", "/print-jobs/sent/cancel")),
            R"(409 {"message":"PRINT_JOB_NOT_CANCELLABLE"})");
  // The decoded id has a leading space and so matches no job; ids are compared as decoded, not
  // trimmed.
  EXPECT_EQ(status_and_body(call("POST", "/print-jobs/%20sent/cancel")),
            R"(404 {"message":"PRINT_JOB_NOT_FOUND"})");
  // A known path with the wrong method gets 405, while an empty id after the slash matches no
  // route and gets the generic 404.
  EXPECT_EQ(call("GET", "/print-jobs/sent/cancel").status, 405);
  EXPECT_EQ(call("DELETE", "/print-jobs").status, 405);
  EXPECT_EQ(status_and_body(call("GET", "/print-jobs/")), R"(404 {"message":"NOT_FOUND"})");
}

TEST_F(PrintJobsApi, ASubmissionIsAnsweredOnceItsJobHasEnded) {
  const auto job = ht::receipt_request("job-1", "prn-1");
  const auto printer = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));
  // The reply waits for the job's outcome, so the first response already says printed.
  const auto first = call("POST", "/print-jobs", ht::print_job_body_text(job, printer));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(
      first.body.starts_with(R"({"duplicate":false,"job":{"actionId":"action-job-1","attemptCount":1,)"))
      << first.body;
  EXPECT_NE(first.body.find(R"("status":"printed")"), std::string::npos);
  // Waits until the loopback printer reports one finished job before reading what it got.
  ASSERT_TRUE(printer_.wait_for_finished(1, std::chrono::seconds(5)));
  EXPECT_EQ(printer_.received(), std::vector<std::string>{"job-1"});

  // Queue-only keeps a second job off the printer; the flags are read only as JSON true.
  auto second = ht::receipt_request("job-2", "prn-1");
  // queue_only stops job-2 right after its insert, so it never reaches the printer.
  auto body = ht::print_job_body(second, printer, {.queue_only = true});
  const auto queued = call("POST", "/print-jobs", json::json_value_to_text(json::Value(body)));
  EXPECT_NE(queued.body.find(R"("status":"queued")"), std::string::npos) << queued.body;
  // job-3 reuses this body with the flag as the string "true", and it is printed.
  body.insert_or_assign("queueOnly", "true");
  auto third = ht::receipt_request("job-3", "prn-1");
  body.insert_or_assign("job", model::print_job_request_to_value(third));
  const auto printed = call("POST", "/print-jobs", json::json_value_to_text(json::Value(body)));
  EXPECT_NE(printed.body.find(R"("status":"printed")"), std::string::npos) << printed.body;
  ASSERT_TRUE(printer_.wait_for_finished(2, std::chrono::seconds(5)));
  // Only job-1 and job-3 reached the printer, in that order.
  EXPECT_EQ(printer_.received(), (std::vector<std::string>{"job-1", "job-3"}));
}

TEST_F(PrintJobsApi, AJobWhoseRenderDiesIsPrintTaskFailedAndStaysQueued) {
  const auto printer = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));
  // The renderer throws for this id, so on_pool yields TaskFailed and the API answers 400.
  const auto reply =
      call("POST", "/print-jobs", ht::print_job_body_text(ht::receipt_request("crash", "prn-1"), printer));
  EXPECT_EQ(status_and_body(reply), R"(400 {"message":"PRINT_TASK_FAILED"})");
  // The job stays queued: render_job marks a job failed only for a returned render error, not for
  // an exception.
  const auto listed = call("GET", "/print-jobs?fields=summary");
  EXPECT_NE(
      listed.body.find(
          R"("id":"crash","jobKind":"receipt","printerName":"Counter prn-1","receiptNumber":1042,"status":"queued")"),
      std::string::npos)
      << listed.body;
  // No connection was opened, since the failure came before any transport was created.
  EXPECT_EQ(printer_.connections(), 0u);
}

}  // namespace
}  // namespace hub_core::server
