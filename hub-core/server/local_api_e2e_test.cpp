// The local printer helper end to end: a hub core started on a free loopback
// port, driven only through HTTP as the web application drives it, printing
// to fake printers on 127.0.0.1. The printers carry LAN addresses, as real
// ones do; the injected transport factory sends each to its loopback fake and
// refuses anything else before a name is resolved.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub-core/cloud/credential.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/server/hub_core.hpp"
#include "hub-core/service/render_print_job.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/raster_testing.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::server {
namespace {

namespace ht = hub_core::testing;
using namespace std::chrono_literals;
using ht::LoopbackPrinter;

// The LAN address the tests give their main fake printer; each test maps it to its own loopback
// printer through transports_.
constexpr std::string_view kCounterPrinter = "192.168.1.50:9100";

// A parse failure is recorded as a test failure showing the text, and a default Value is returned,
// so callers keep going and see nulls.
json::Value parse(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// The value under a path of keys; null where any step is missing.
const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  static const json::Value null;
  const json::Value* v = &value;
  for (auto key : keys) {
    // A non-object met midway ends the walk with null, e.g. a string at "job" when asked for
    // {"job", "id"}.
    if (!v->is_object()) return null;
    v = v->as_object().find(key);
    if (!v) return null;
  }
  return *v;
}

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const auto& v = at(value, keys);
  // Flattens a value for comparison: strings unquoted, null as the word null, anything else as its
  // JSON text, so attemptCount 1 reads "1" and true reads "true".
  return v.is_string() ? v.as_string() : v.is_null() ? "null" : json::json_value_to_text(v);
}

// One string used both in failure messages and in exact checks such as 404 {...}; a missing reply
// reads as "no reply".
std::string status_and_body(const std::optional<ht::HttpReply>& reply) {
  if (!reply) return "no reply";
  return std::to_string(reply->status) + " " + reply->body;
}

// The data folder of a hub that was paired before.
void save_pairing(const HubConfig& config) {
  // Creates the data folder first so the credential file has somewhere to go; config() hands the
  // hub this same folder, so start() finds the pairing.
  std::filesystem::create_directories(config.data_dir);
  cloud::FileCredentialStore store(cloud::credential_file_path(config.data_dir), config.secret_sealer);
  // ASSERT_TRUE returns only from this helper, so a failed save does not stop the caller by
  // itself.
  ASSERT_TRUE(store.save(ht::paired_credential(), config.cloud_origin));
}

// Fixture: one hub per test over a temporary data folder, with fake printers reached through
// transports_ and web_ acting as the browser, bound to the hub's port and the test origin.
class LocalApiEndToEnd : public ::testing::Test {
 protected:
  LocalApiEndToEnd() = default;
  // Lets subclasses set the second transport limit and the pool size; the first limit stays at 300
  // ms, as in the default.
  LocalApiEndToEnd(std::chrono::milliseconds write_limit, std::size_t pool_threads)
      : transports_(std::make_shared<ht::RedirectTransportFactory>(300ms, write_limit)),
        runtime_(2, pool_threads) {}

  // Stopping here lets a failed stop show as a test failure; tests that never call start() have
  // nothing to stop.
  void TearDown() override {
    if (hub_) {
      EXPECT_TRUE(runtime_.stop(std::move(*hub_)));
    }
  }

  HubConfig config() const {
    // Rebuilt from the same temporary folder on each call, so every config, including the child's
    // in the kill test, shares one data directory and journal.
    auto c = ht::test_hub_config(temp_.path() / "hub");
    c.transports = transports_;
    return c;
  }

  void start(bool paired = true) {
    auto c = config();
    // Pairing is written before the hub starts; paired=false leaves the folder without
    // credentials.
    if (paired) save_pairing(c);
    auto started = runtime_.start(std::move(c));
    // On failure the message carries the server error code, and the ASSERT returns from start()
    // with hub_ and web_ still empty.
    ASSERT_TRUE(started) << server_error_code(started.error());
    hub_.emplace(std::move(*started));
    // The client targets the port the hub actually bound and sends the test origin, as the web
    // application would.
    web_.emplace(hub_->local_addr.port(), std::string(ht::kTestOrigin));
  }

  std::optional<ht::HttpReply> post_job(const model::PrintJobRequest& job,
                                        const model::PrinterSummary& printer, ht::BodyFlags flags = {}) {
    return web_->post("/print-jobs", ht::print_job_body_text(job, printer, flags));
  }

  // GET /print-jobs with the query, as parsed JSON.
  json::Value list(std::string_view query = "") {
    auto reply = web_->get(query.empty() ? std::string("/print-jobs") : "/print-jobs?" + std::string(query));
    // A missing or non-200 reply fails this check but still returns the parsed body or null, so
    // the caller's own assertions can report more.
    EXPECT_TRUE(reply && reply->status == 200) << status_and_body(reply);
    return reply ? parse(reply->body) : json::Value();
  }

  // Declared first so it is destroyed last, after every member that uses the folder.
  ht::TempDir temp_;
  // Short limits, so that a printer that never answers fails the job quickly.
  std::shared_ptr<ht::RedirectTransportFactory> transports_ =
      std::make_shared<ht::RedirectTransportFactory>(300ms, 2s);
  ht::HubRuntime runtime_;
  std::optional<HubHandle> hub_;
  std::optional<ht::LoopbackHttpClient> web_;
};

TEST_F(LocalApiEndToEnd, AReceiptPrintsItsExactBytesOnceAndTheSamePostIsADuplicate) {
  LoopbackPrinter printer;
  transports_->redirect(std::string(kCounterPrinter), printer.port());
  start();
  const auto job = ht::receipt_request("job-1", "prn-1");
  const auto summary = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));

  const auto first = post_job(job, summary);
  ASSERT_TRUE(first && first->status == 200) << status_and_body(first);
  // The reply came once the print attempt was over: one connection, and the
  // printer has all the bytes the renderer makes for this receipt. The kernel
  // completes the connection before the printer's thread gets to accept it, so
  // wait for the printer to finish reading before counting.
  ASSERT_TRUE(printer.wait_for_finished(1, 5s));
  EXPECT_EQ(printer.connections(), 1u);
  // Renders the same job independently with the shared rasterizer; the printer must have received
  // exactly these bytes, so any change in rendering shows here.
  const auto expected = service::render_print_job(ht::shared_rasterizer(), job, summary, {});
  ASSERT_TRUE(expected);
  EXPECT_EQ(printer.received().at(0), std::string(expected->bytes.begin(), expected->bytes.end()));

  EXPECT_EQ(first->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(first->header("access-control-allow-origin"), ht::kTestOrigin);
  // Checked as raw text to pin key order: duplicate comes before job, and actionId leads the job
  // object.
  EXPECT_TRUE(first->body.starts_with(R"({"duplicate":false,"job":{"actionId":"action-job-1",)"))
      << first->body;
  const auto reply = parse(first->body);
  EXPECT_EQ(text_at(reply, {"job", "id"}), "job-1");
  EXPECT_EQ(text_at(reply, {"job", "status"}), "printed");
  EXPECT_EQ(text_at(reply, {"job", "attemptCount"}), "1");
  EXPECT_EQ(text_at(reply, {"job", "errorMessage"}), "null");
  // The stored request and printer snapshot come back equal to what was sent, compared as JSON
  // values.
  EXPECT_EQ(at(reply, {"job", "request"}), model::print_job_request_to_value(job));
  EXPECT_EQ(at(reply, {"job", "printerSnapshot"}), model::printer_summary_to_value(summary));

  const auto again = post_job(job, summary);
  ASSERT_TRUE(again && again->status == 200) << status_and_body(again);
  const auto repeated = parse(again->body);
  // A repeat of the same post answers duplicate true with the first job unchanged, timestamps
  // included.
  EXPECT_EQ(at(repeated, {"duplicate"}), json::Value(true));
  EXPECT_EQ(at(repeated, {"job"}), at(reply, {"job"}));
  EXPECT_EQ(printer.connections(), 1u) << "a duplicate is never printed again";

  // The same action and kind under another job id is the same job.
  auto renamed = job;
  renamed.id = "job-1-again";
  const auto same_action = post_job(renamed, summary);
  ASSERT_TRUE(same_action && same_action->status == 200) << status_and_body(same_action);
  // The answer is the stored job-1, and the summary list below shows it is the only record.
  EXPECT_EQ(text_at(parse(same_action->body), {"job", "id"}), "job-1");
  EXPECT_EQ(printer.connections(), 1u);

  const auto jobs = list("fields=summary");
  // Summary fields come sorted by key; createdAt and updatedAt are taken from the first reply so
  // the check stays exact, and the printer name and receipt number come from the test builders.
  EXPECT_EQ(json::json_value_to_text(jobs),
            R"({"jobs":[{"createdAt":")" + text_at(reply, {"job", "createdAt"}) +
                R"(","errorMessage":null,"id":"job-1","jobKind":"receipt","printerName":"Counter prn-1",)"
                R"("receiptNumber":1042,"status":"printed","updatedAt":")" +
                text_at(reply, {"job", "updatedAt"}) + R"("}]})");
}

TEST_F(LocalApiEndToEnd, APrinterThatCannotBeReachedFailsTheJobWithItsCode) {
  LoopbackPrinter silent(LoopbackPrinter::Mode::Silent);
  transports_->redirect("192.168.1.60:9100", ht::unused_loopback_port());
  transports_->redirect("192.168.1.61:9100", silent.port());
  start();
  struct Case {
    const char* address;
    const char* job_id;
    std::string code;
  };
  // Each failure still gets a 200 reply with the stored job, whose errorMessage carries the code,
  // with the system's reason appended for a refused connect.
  const Case cases[] = {
      {"192.168.1.60:9100", "closed-port", "PRINTER_CONNECT_FAILED:Connection refused"},
      {"192.168.1.61:9100", "silent", "PRINTER_CONNECT_TIMEOUT"},
      {"192.168.1.62:9100", "no-such-printer", "PRINTER_ADDRESS_NOT_ALLOWED"},
  };
  for (const auto& c : cases) {
    const auto reply =
        post_job(ht::receipt_request(c.job_id, "prn-x"), ht::paired_tcp_printer("prn-x", c.address));
    ASSERT_TRUE(reply && reply->status == 200) << c.job_id << " " << status_and_body(reply);
    const auto body = parse(reply->body);
    EXPECT_EQ(text_at(body, {"duplicate"}), "false") << c.job_id;
    EXPECT_EQ(text_at(body, {"job", "status"}), "failed") << c.job_id;
    EXPECT_EQ(text_at(body, {"job", "errorMessage"}), c.code) << c.job_id;
  }
  EXPECT_EQ(at(list("status=failed"), {"jobs"}).as_array().size(), 3u);
}

TEST_F(LocalApiEndToEnd, AJobWhoseClientGoesAwayStillRunsToItsEnd) {
  LoopbackPrinter silent(LoopbackPrinter::Mode::Silent);
  transports_->redirect(std::string(kCounterPrinter), silent.port());
  start();
  {
    // Gives up long before the printer's connect limit has run out.
    ht::LoopbackHttpClient impatient(hub_->local_addr.port(), std::string(ht::kTestOrigin), 50ms);
    // The post must come back empty, proving the client left before the hub answered.
    EXPECT_FALSE(impatient.post(
        "/print-jobs",
        ht::print_job_body_text(ht::receipt_request("job-gone", "prn-1"),
                                ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter)))));
  }
  json::Value job;
  // Polls every 50 ms, up to 100 times (about 5 s), until the first listed job reads failed; job
  // starts null, so its status first reads "null".
  for (int i = 0; i < 100 && text_at(job, {"status"}) != "failed"; ++i) {
    std::this_thread::sleep_for(50ms);
    const auto jobs = list("fields=summary");
    if (at(jobs, {"jobs"}).is_array() && !at(jobs, {"jobs"}).as_array().empty())
      job = at(jobs, {"jobs"}).as_array()[0];
  }
  EXPECT_EQ(text_at(job, {"id"}), "job-gone");
  EXPECT_EQ(text_at(job, {"status"}), "failed");
  EXPECT_EQ(text_at(job, {"errorMessage"}), "PRINTER_CONNECT_TIMEOUT");
}

// The pool as tavro-hub runs it, and a write limit that outlasts the test, so printers that never read
// hold their jobs, and the threads sending them, for as long as they live.
class LocalApiBesideStuckPrinters : public LocalApiEndToEnd {
 protected:
  // A ten-minute write limit keeps each stuck send blocked far beyond the test's own waits, which
  // reach at most 60 s per printer.
  LocalApiBesideStuckPrinters()
      : LocalApiEndToEnd(std::chrono::minutes(10), runtime::BlockingPool::kDefaultMaxThreads) {}
};

TEST_F(LocalApiBesideStuckPrinters, AHealthyPrintersJobAndTheJobListNeverWaitOnThem) {
  constexpr std::size_t kStuck = 16;
  std::vector<model::PrinterSummary> stuck_summaries;
  // Declared before the printers, so that on every way out the printers close first and end the jobs
  // the posters wait on.
  std::vector<std::jthread> posters;
  std::vector<std::unique_ptr<LoopbackPrinter>> stuck;
  for (std::size_t i = 0; i < kStuck; ++i) {
    stuck.push_back(std::make_unique<LoopbackPrinter>(LoopbackPrinter::Mode::NoReader));
    const std::string address = "192.168.1." + std::to_string(100 + i) + ":9100";
    transports_->redirect(address, stuck.back()->port());
    stuck_summaries.push_back(ht::paired_tcp_printer("prn-stuck-" + std::to_string(i), address));
  }
  LoopbackPrinter healthy;
  transports_->redirect(std::string(kCounterPrinter), healthy.port());
  start();

  for (std::size_t i = 0; i < kStuck; ++i) {
    // Far more than one send buffer, so the send blocks on the printer that never reads.
    auto body = ht::print_job_body_text(
        ht::label_request("job-stuck-" + std::to_string(i), stuck_summaries[i].id, 20), stuck_summaries[i]);
    // Each post runs on its own thread because its reply only comes when the send ends; the
    // two-minute client limit outlasts the test's waits.
    posters.emplace_back([port = hub_->local_addr.port(), body = std::move(body)] {
      ht::LoopbackHttpClient client(port, std::string(ht::kTestOrigin), std::chrono::minutes(2));
      (void)client.post("/print-jobs", body);
    });
  }
  for (const auto& printer : stuck) {
    // Waits up to 60 s per printer (600 × 100 ms) for its one connection; all 16 connecting shows
    // that no stuck job waited behind another.
    for (int i = 0; i < 600 && printer->connections() == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(printer->connections(), 1u)
        << "a stuck job never reached its printer: it queued behind the others";
  }

  // With all 16 sends blocked, a fresh job to the healthy printer must still print and be answered
  // with 200.
  const auto reply = post_job(ht::receipt_request("job-healthy", "prn-1"),
                              ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter)));
  ASSERT_TRUE(reply && reply->status == 200) << status_and_body(reply);
  EXPECT_EQ(text_at(parse(reply->body), {"job", "status"}), "printed");
  EXPECT_TRUE(healthy.wait_for_finished(1, 30s));
  const auto jobs = list("fields=summary&limit=100");
  ASSERT_TRUE(at(jobs, {"jobs"}).is_array());
  std::size_t dispatching = 0;
  // Asks for up to 100 jobs so all 17 fit in one listing, then counts how many still read
  // dispatching.
  for (const auto& job : at(jobs, {"jobs"}).as_array())
    dispatching += text_at(job, {"status"}) == "dispatching";
  EXPECT_EQ(dispatching, kStuck) << "the stuck jobs were still being sent";
}

TEST_F(LocalApiEndToEnd, AQueuedJobIsCancelledOnceAndNeverPrinted) {
  LoopbackPrinter printer;
  transports_->redirect(std::string(kCounterPrinter), printer.port());
  start();
  const auto job = ht::receipt_request("job-q", "prn-1");
  const auto summary = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));

  // queue_only stores the job as queued without sending it, which leaves it cancellable.
  const auto queued = post_job(job, summary, {.queue_only = true});
  ASSERT_TRUE(queued && queued->status == 200) << status_and_body(queued);
  EXPECT_EQ(text_at(parse(queued->body), {"job", "status"}), "queued");

  const auto cancelled = web_->post("/print-jobs/job-q/cancel");
  ASSERT_TRUE(cancelled && cancelled->status == 200) << status_and_body(cancelled);
  EXPECT_TRUE(cancelled->body.starts_with(R"({"job":{"actionId":)")) << cancelled->body;
  EXPECT_EQ(text_at(parse(cancelled->body), {"job", "status"}), "cancelled");

  // A second cancel of the same job is refused with 409, and an unknown id with 404.
  EXPECT_EQ(status_and_body(web_->post("/print-jobs/job-q/cancel")),
            R"(409 {"message":"PRINT_JOB_NOT_CANCELLABLE"})");
  EXPECT_EQ(status_and_body(web_->post("/print-jobs/job-z/cancel")),
            R"(404 {"message":"PRINT_JOB_NOT_FOUND"})");

  // Posting the cancelled job again returns the cancelled record as a duplicate; it is not
  // revived, and the printer never saw a connection.
  const auto later = post_job(job, summary);
  ASSERT_TRUE(later && later->status == 200) << status_and_body(later);
  EXPECT_EQ(text_at(parse(later->body), {"duplicate"}), "true");
  EXPECT_EQ(text_at(parse(later->body), {"job", "status"}), "cancelled");
  EXPECT_EQ(printer.connections(), 0u);
}

TEST_F(LocalApiEndToEnd, EveryRefusedSubmissionLeavesTheJournalUntouched) {
  LoopbackPrinter printer;
  transports_->redirect(std::string(kCounterPrinter), printer.port());
  transports_->redirect("127.0.0.1:9100", printer.port());
  start();
  const auto job = ht::receipt_request("job-r", "prn-1");
  const auto summary = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));
  // Builds a valid body, applies one change to its JSON object and serializes it, so each case
  // differs from an accepted post in a single place.
  auto body_with = [&](auto change) {
    auto body = ht::print_job_body(job, summary);
    change(body);
    return json::json_value_to_text(json::Value(std::move(body)));
  };
  auto in_printer = [](std::string key, json::Value v) {
    return [key, v](json::Object& b) { b.find("printer")->as_object().insert_or_assign(key, v); };
  };
  auto in_job = [](std::string key, json::Value v) {
    return [key, v](json::Object& b) { b.find("job")->as_object().insert_or_assign(key, v); };
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  // The cases run from malformed bodies (empty, whitespace, non-object, broken JSON, 1,048,577
  // bytes of spaces) to field checks: wrong hub or branch, a loopback printer address, an unknown
  // kind, a bad or oversized pre-rendered receipt, and negative printableDots.
  const Case cases[] = {
      {"", R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {" \n", R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {"[]", R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {"{}", R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {"{", R"(400 {"message":"INVALID_JSON"})"},
      {std::string(1'048'577, ' '), R"(400 {"message":"REQUEST_TOO_LARGE"})"},
      {body_with([](json::Object& b) { b.insert_or_assign("job", json::Array{}); }),
       R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {body_with(in_printer("hubId", "hub-2")), R"(403 {"message":"HUB_NOT_PAIRED"})"},
      {body_with(in_printer("branchId", "branch-2")), R"(403 {"message":"HUB_NOT_PAIRED"})"},
      {body_with(in_printer("deviceAddress", "127.0.0.1:9100")),
       R"(400 {"message":"INVALID_PRINTER_ADDRESS"})"},
      {body_with(in_job("jobKind", "poster")), R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
      {body_with([&](json::Object& b) {
         in_job("jobKind", "test_slip")(b);
         in_job("renderedEscPosBase64", "G0A=")(b);
       }),
       R"(400 {"message":"INVALID_RENDERED_RECEIPT"})"},
      {body_with(in_job("renderedEscPosBase64", std::string(800'000, 'A'))),
       R"(400 {"message":"RENDERED_RECEIPT_TOO_LARGE"})"},
      {body_with(in_printer("printableDots", -1)), R"(400 {"message":"INVALID_PRINT_JOB_PAYLOAD"})"},
  };
  for (const auto& c : cases) {
    const auto reply = web_->post("/print-jobs", c.body);
    // Only the first 200 characters of the body go into a failure message, which keeps the large
    // case readable.
    EXPECT_EQ(status_and_body(reply), c.expected) << c.body.substr(0, 200);
    if (reply) {
      // Refusals also carry the origin header, so the browser lets the web application read the
      // error.
      EXPECT_EQ(reply->header("access-control-allow-origin"), ht::kTestOrigin);
    }
  }
  EXPECT_EQ(json::json_value_to_text(list()), R"({"jobs":[]})");
  EXPECT_EQ(printer.connections(), 0u);
}

TEST_F(LocalApiEndToEnd, ARenderErrorIsAnsweredWithItsCodeAndTheJobIsStoredFailed) {
  start();
  auto job = ht::receipt_request("job-no-snapshot", "prn-1");
  job.snapshot.reset();
  const auto reply = post_job(job, ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter)));
  EXPECT_EQ(status_and_body(reply), R"(400 {"message":"RECEIPT_SNAPSHOT_REQUIRED"})");
  const auto jobs = list("fields=summary");
  // Unlike the refusals above, a render error comes after the job is stored, so it stays in the
  // journal as failed with the same code.
  EXPECT_EQ(text_at(at(jobs, {"jobs"}).as_array().at(0), {"status"}), "failed");
  EXPECT_EQ(text_at(at(jobs, {"jobs"}).as_array().at(0), {"errorMessage"}), "RECEIPT_SNAPSHOT_REQUIRED");
}

TEST_F(LocalApiEndToEnd, AnUnpairedHubRefusesEveryJob) {
  start(/*paired=*/false);
  const auto reply = post_job(ht::receipt_request("job-1", "prn-1"),
                              ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter)));
  EXPECT_EQ(status_and_body(reply), R"(403 {"message":"HUB_NOT_PAIRED"})");
  EXPECT_EQ(json::json_value_to_text(list()), R"({"jobs":[]})");
}

// The hub core of a child process, until it is killed; its port goes up the
// pipe.
[[noreturn]] void serve_hub_until_killed(HubConfig config, int port_pipe) {
  ht::HubRuntime runtime;
  auto hub = runtime.start(std::move(config));
  // Exit codes 2 and 3 mark a failed start and a failed pipe write; the parent sees either one as
  // no port arriving.
  if (!hub) ::_exit(2);
  const std::uint16_t port = hub->local_addr.port();
  // Writes the port's two raw bytes in host order; parent and child share one machine, so no
  // conversion is needed.
  if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(3);
  // pause returns only after a handled signal, so the loop keeps the hub serving on its own
  // threads until SIGKILL ends the process.
  for (;;) ::pause();
}

// Owns a forked child's pid: kill() sends SIGKILL and reaps the child, and the destructor does the
// same, so an early ASSERT return leaves no child running.
struct ChildProcess {
  pid_t pid = -1;
  void kill() {
    // pid -1 marks no child or one already reaped, so repeated calls do nothing and never signal
    // pid 0, the process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ChildProcess() { kill(); }
};

TEST_F(LocalApiEndToEnd, AHubKilledWhileSendingLeavesTheJobInDoubtUntilAPersonSettlesIt) {
  // A printer that never completes the connection keeps the job dispatching
  // for as long as the child's connect limit allows.
  LoopbackPrinter silent(LoopbackPrinter::Mode::Silent);
  // Both child limits are 60 s, so the job stays dispatching far longer than the watcher's window
  // of about 10 s.
  auto child_transports = std::make_shared<ht::RedirectTransportFactory>(60s, 60s);
  child_transports->redirect(std::string(kCounterPrinter), silent.port());
  // Uses the same data folder as the fixture's later start(), so the restarted hub reopens the
  // child's journal.
  auto child_config = config();
  child_config.transports = child_transports;
  save_pairing(child_config);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ChildProcess child;
  // The child never returns from serve_hub_until_killed, so it never runs the rest of the test.
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(fds[0]);
    serve_hub_until_killed(std::move(child_config), fds[1]);
  }
  ::close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  std::uint16_t child_port = 0;
  // Waits up to 20 s for the port. The parent closed its write end, so a child that exits early
  // shows as end of file, and a read of fewer than 2 bytes counts as not started.
  const bool started = ::poll(&ready, 1, 20'000) == 1 && ::read(fds[0], &child_port, sizeof child_port) == 2;
  ::close(fds[0]);
  ASSERT_TRUE(started) << "the child hub did not start";

  const auto job = ht::receipt_request("job-k", "prn-1");
  const auto summary = ht::paired_tcp_printer("prn-1", std::string(kCounterPrinter));
  std::optional<ht::HttpReply> answer;
  // The till's post blocks until the job ends, so it runs on its own thread while the test watches
  // the job list.
  std::thread till([&] {
    ht::LoopbackHttpClient web(child_port, std::string(ht::kTestOrigin));
    answer = web.post("/print-jobs", ht::print_job_body_text(job, summary));
  });
  ht::LoopbackHttpClient watcher(child_port, std::string(ht::kTestOrigin));
  bool dispatching = false;
  for (int i = 0; i < 200 && !dispatching; ++i) {
    const auto listed = watcher.get("/print-jobs?status=dispatching&fields=summary");
    // Looks for the quoted id in the raw body of a listing filtered to dispatching jobs.
    dispatching = listed && listed->body.find("\"job-k\"") != std::string::npos;
    if (!dispatching) std::this_thread::sleep_for(50ms);
  }
  // SIGKILL lands while the job is dispatching, so the hub records no outcome; the join follows
  // once the till's connection is cut.
  child.kill();
  till.join();
  ASSERT_TRUE(dispatching) << "the job never reached the printer";
  EXPECT_FALSE(answer) << "a killed hub answers nothing";

  start();
  const auto jobs = list();
  ASSERT_EQ(at(jobs, {"jobs"}).as_array().size(), 1u);
  EXPECT_EQ(text_at(at(jobs, {"jobs"}).as_array()[0], {"id"}), "job-k");
  EXPECT_EQ(text_at(at(jobs, {"jobs"}).as_array()[0], {"status"}), "unknown_outcome");

  // Empty bodies, a capitalized outcome and a non-string outcome are all refused as
  // INVALID_RESOLUTION_OUTCOME, and truncated JSON gets INVALID_JSON.
  const std::pair<const char*, const char*> refused[] = {
      {"", R"(400 {"message":"INVALID_RESOLUTION_OUTCOME"})"},
      {R"({"outcome":"Printed"})", R"(400 {"message":"INVALID_RESOLUTION_OUTCOME"})"},
      {R"({"outcome":true})", R"(400 {"message":"INVALID_RESOLUTION_OUTCOME"})"},
      {R"({"outcome":)", R"(400 {"message":"INVALID_JSON"})"},
  };
  for (const auto& [body, expected] : refused)
    EXPECT_EQ(status_and_body(web_->post("/print-jobs/job-k/resolve-unknown", body)), expected) << body;
  EXPECT_EQ(status_and_body(web_->post("/print-jobs/job-z/resolve-unknown", R"({"outcome":"printed"})")),
            R"(404 {"message":"PRINT_JOB_NOT_FOUND"})");

  // A numeric note does not block resolution, and settling as printed clears errorMessage.
  const auto settled = web_->post("/print-jobs/job-k/resolve-unknown", R"({"outcome":"printed","note":1})");
  ASSERT_TRUE(settled && settled->status == 200) << status_and_body(settled);
  EXPECT_EQ(text_at(parse(settled->body), {"job", "status"}), "printed");
  EXPECT_EQ(text_at(parse(settled->body), {"job", "errorMessage"}), "null");
  // Once settled, the job is no longer in doubt, so a second resolution is refused with 409.
  EXPECT_EQ(status_and_body(web_->post("/print-jobs/job-k/resolve-unknown", R"({"outcome":"failed"})")),
            R"(409 {"message":"PRINT_JOB_UNKNOWN_OUTCOME"})");

  // The original post sent again is a duplicate of the settled, printed job.
  const auto resent = post_job(job, summary);
  ASSERT_TRUE(resent && resent->status == 200) << status_and_body(resent);
  EXPECT_EQ(text_at(parse(resent->body), {"duplicate"}), "true");
  EXPECT_EQ(text_at(parse(resent->body), {"job", "status"}), "printed");
}

}  // namespace
}  // namespace hub_core::server
