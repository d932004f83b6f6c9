/*
 * Tests the kitchen poll against a fake cloud HTTP server and loopback printers. The fixture
 * builds a CloudLink paired with kCredential and a print service whose transports redirect two
 * fixed printer addresses to local loopback printers. The tests drive single cycles through
 * cycle(), or spawn run_kitchen_poller and end it through the shutdown sender. Checks read the
 * requests the fake server recorded, the link's contact status and captured log lines.
 */
#include "hub-core/cloud/kitchen_poll.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/service/job_renderer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::cloud {
namespace {

namespace asio = boost::asio;
namespace ht = hub_core::testing;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The hub id holds a space and the business id an '&', so both the path encoding and the query
// encoding are exercised.
const Credential kCredential{"Hub 1", "tok", "Biz&1", "Br-1", "Front", "2026-12-01T10:00:00.000Z"};
// "Hub 1" encoded as one path segment.
constexpr std::string_view kHubPath = "/api/pos/hubs/Hub%201";
constexpr std::string_view kStatusPath = "/api/pos/hubs/Hub%201/status";

TEST(ExponentialBackoffDelay, DoublesPerFailureUpToTheCap) {
  struct Case {
    milliseconds base;
    milliseconds max;
    std::uint32_t failures;
    milliseconds wait;
  };
  constexpr auto kMaxMs = std::numeric_limits<milliseconds::rep>::max();
  // Base 3s doubles through 6, 12, 24 and 48 seconds, then stops at the 60s cap. With a 1 ms base,
  // the exponent stops at 16 (65536 ms) for 16, 17 or the maximum count. Half the largest rep
  // shifted by 2 overflows and yields the cap, and a zero count returns even the largest base
  // unchanged.
  const Case cases[] = {
      {3s, 60s, 0, 3s},
      {3s, 60s, 1, 6s},
      {3s, 60s, 2, 12s},
      {3s, 60s, 3, 24s},
      {3s, 60s, 4, 48s},
      {3s, 60s, 5, 60s},
      {1ms, 1h, 16, milliseconds(65'536)},
      {1ms, 1h, 17, milliseconds(65'536)},  // the exponent stops at 16
      {1ms, 1h, std::numeric_limits<std::uint32_t>::max(), milliseconds(65'536)},
      {milliseconds(kMaxMs / 2), milliseconds(kMaxMs), 2, milliseconds(kMaxMs)},  // the product overflows
      {milliseconds(kMaxMs), milliseconds(kMaxMs), 0, milliseconds(kMaxMs)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exponential_backoff_delay(c.base, c.max, c.failures), c.wait)
        << c.base.count() << " " << c.max.count() << " " << c.failures;
  }
}

// A store that has nothing saved and accepts every save. A link built on it starts unpaired; the
// tests pair it through set_credential.
class UnpairedStore final : public CredentialStore {
 public:
  std::expected<std::optional<SavedCredential>, CloudError> load() const override { return std::nullopt; }
  std::expected<void, CloudError> save(const Credential&, std::string_view) const override { return {}; }
};

// By default a network receipt printer with 576 printable dots on 80 mm paper, in the same
// business and branch as kCredential.
model::PrinterSummary printer(std::string id, std::string address,
                              model::PrinterKind kind = model::PrinterKind::Receipt) {
  model::PrinterSummary p;
  p.id = std::move(id);
  p.business_id = "Biz&1";
  p.branch_id = "Br-1";
  p.name = "Grill";
  p.kind = kind;
  p.transport = model::PrinterTransportKind::NetworkTcp;
  p.device_address = std::move(address);
  p.printable_dots = 576;
  p.paper_width = model::PaperWidth::Mm80;
  return p;
}

// One ticket with a single line. Its revision, 4 by default, becomes expectedRevision in the
// acknowledgement body.
model::RawKitchenJob kitchen_job(std::string ticket_id, model::PrinterSummary on, std::int64_t revision = 4) {
  model::RawKitchenJob job;
  job.ticket.id = std::move(ticket_id);
  job.ticket.order_id = "o1";
  job.ticket.order_type = "Dine in";
  job.ticket.revision = revision;
  model::KitchenLine line;
  line.item_name_en = "Falafel";
  line.quantity = 2;
  job.ticket.lines.push_back(line);
  job.printer = std::move(on);
  return job;
}

// Builds a status reply whose kitchenPrintJobs array holds each job serialized by to_json_text.
std::string status_body(const std::vector<model::RawKitchenJob>& jobs) {
  std::string body = R"({"hubId":"h","status":"active","revision":1,"kitchenPrintJobs":[)";
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) body += ',';
    body += json::to_json_text(jobs[i]);
  }
  return body + "]}";
}

// The path without its query. The ticket is passed already encoded, for example "t%2Funknown" for
// "t/unknown".
std::string ack_path(std::string_view ticket) {
  return std::string(kHubPath) + "/kitchen-jobs/" + std::string(ticket) + "/acknowledge";
}

class KitchenPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloudLinkOptions options;
    // A 64 KiB body limit, which the oversized status reply in StatusRepliesAndTheirErrors goes
    // past.
    options.client.body_limit = 64 * 1024;
    auto made = new_cloud_link(cloud_.origin(), std::make_shared<UnpairedStore>(), options);
    ASSERT_TRUE(made);
    link_ = *made;
    link_->set_credential(kCredential);
    auto rasterizer = print::new_rasterizer();
    ASSERT_TRUE(rasterizer);
    transports_->redirect("192.0.2.5:9100", printer_.port());
    transports_->redirect("192.0.2.6:9100", resetting_.port());
    auto service = service::open_print_service(
        dir_.path() / "hub.db", transports_,
        std::make_unique<service::RasterizerJobRenderer>(std::move(*rasterizer)), rig_.pool());
    ASSERT_TRUE(service);
    service_ = *service;
  }

  // The LAN step is empty and max is four times base. The default hour-long base means, in the
  // poller tests, that a wait ends only on a wake or shutdown.
  KitchenPoller poller(milliseconds base = 1h) {
    return KitchenPoller{link_, service_, {}, shutdown_.subscribe(), wake_, base, base * 4};
  }

  std::expected<void, CloudError> cycle() { return rig_.run(run_kitchen_cycle(poller())); }

  // The query is stripped before comparing, so requests are matched by path alone.
  std::vector<ht::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<ht::RecordedRequest> found;
    for (auto& r : cloud_.requests())
      if (r.target.substr(0, r.target.find('?')) == path) found.push_back(r);
    return found;
  }

  ht::TempDir dir_;
  ht::AsyncRig rig_{2, 2};
  ht::FakeHttpServer cloud_;
  ht::LoopbackPrinter printer_;
  ht::LoopbackPrinter resetting_{ht::LoopbackPrinter::Mode::Resets};
  std::shared_ptr<ht::RedirectTransportFactory> transports_ =
      std::make_shared<ht::RedirectTransportFactory>(2s, 2s);
  std::shared_ptr<CloudLink> link_;
  service::PrintServiceHandle service_;
  // Starts false; sending true ends the poller at its next wait.
  runtime::ShutdownSender shutdown_{false};
  std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
};

TEST_F(KitchenPollTest, StatusRepliesAndTheirErrors) {
  struct Case {
    ht::FakeHttpReply reply;
    std::optional<std::string> error;
  };
  // The cases run in order on the same link. Each one checks both the cycle's error text and the
  // link's recorded last error.
  const std::vector<Case> cases = {
      {{200, {}, "not json"}, "CLOUD_RESPONSE_INVALID"},
      {{200, {}, R"({"hubId":"h"})"}, "CLOUD_RESPONSE_INVALID"},
      {{200, {}, std::string(100 * 1024, ' ') + R"({"hubId":"h","status":"s"})"}, "CLOUD_RESPONSE_INVALID"},
      {{503, {}, R"({"hubId":"h","status":"s"})"}, "HUB_STATUS_FAILED:503"},
      {{200, {}, R"({"hubId":"h","status":"s"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    cloud_.set_reply(std::string(kStatusPath), c.reply);
    const auto outcome = cycle();
    const auto contact = link_->cloud_contact_status();
    if (c.error) {
      ASSERT_FALSE(outcome) << c.reply.body.substr(0, 40);
      EXPECT_EQ(fmt_cloud_error(outcome.error()), *c.error);
      EXPECT_EQ(contact.last_error, c.error);
    } else {
      EXPECT_TRUE(outcome) << fmt_cloud_error(outcome.error());
      EXPECT_TRUE(contact.last_contact_at);
    }
  }
  // One GET per case. It carries the token but no origin header, and the '&' in the business id
  // travels as %26.
  const auto sent = requests_to(kStatusPath);
  ASSERT_EQ(sent.size(), cases.size());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, std::string(kStatusPath) + "?businessId=Biz%261");
  EXPECT_EQ(sent[0].header("x-hub-token"), "tok");
  EXPECT_FALSE(sent[0].header("origin"));
}

TEST_F(KitchenPollTest, UnpairedSendsNothingAndAPairingWakeRunsACycleAtOnce) {
  cloud_.set_reply(std::string(kStatusPath), {200, {}, R"({"hubId":"h","status":"s"})"});
  // A fresh link on the empty store replaces the paired fixture link, so the poller starts
  // unpaired.
  auto made = new_cloud_link(cloud_.origin(), std::make_shared<UnpairedStore>());
  ASSERT_TRUE(made);
  link_ = *made;
  rig_.run([&]() -> asio::awaitable<void> {
    auto task = runtime::spawn_task(co_await asio::this_coro::executor, run_kitchen_poller(poller(1h)));
    // Each unpaired cycle succeeds without a request, so after this sleep the poller is inside its
    // hour-long wait.
    co_await ht::sleep_for(100ms);
    EXPECT_TRUE(cloud_.requests().empty());
    link_->set_credential(kCredential);
    // The wake ends that wait at once, and the next cycle finds the credential.
    wake_->notify_one();
    // Polls for up to 200 × 20 ms while the request arrives.
    for (int i = 0; i < 200 && cloud_.requests().empty(); ++i) co_await ht::sleep_for(20ms);
    EXPECT_EQ(requests_to(kStatusPath).size(), 1u);
    shutdown_.send(true);
    auto ended = co_await task.join();
    EXPECT_TRUE(ended);
  }());
}

TEST_F(KitchenPollTest, FailedCyclesBackOffAndTheWaitEndsOnShutdown) {
  logging::LogCapture capture;
  cloud_.set_reply(std::string(kStatusPath), {500, {}, ""});
  rig_.run([&]() -> asio::awaitable<void> {
    // A base of 5 ms gives a 20 ms cap, so three failed cycles log quickly.
    auto task = runtime::spawn_task(co_await asio::this_coro::executor, run_kitchen_poller(poller(5ms)));
    for (int i = 0; i < 200 && capture.find("hub_core::kitchen", "backing off").size() < 3; ++i)
      co_await ht::sleep_for(20ms);
    shutdown_.send(true);
    auto ended = co_await task.join();
    EXPECT_TRUE(ended);
  }());
  const auto lines = capture.find("hub_core::kitchen", "kitchen poll failed; backing off");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, logging::Level::Debug);
  EXPECT_EQ(lines[0].field_value("error"), "HUB_STATUS_FAILED:500");
  // Each line reports the count after its failure, and no success resets it in between, so the
  // third line reads 3.
  EXPECT_EQ(lines[0].field_value("failures"), "1");
  EXPECT_EQ(lines[2].field_value("failures"), "3");
}

TEST_F(KitchenPollTest, TheDeviceListGoesToTheLanStepOnlyWhenSentAndTheAssignmentIsApplied) {
  struct Call {
    std::vector<model::RawBranchDevice> devices;
    std::size_t unreadable;
  };
  std::vector<Call> calls;
  auto with_step = poller();
  with_step.branch_devices = [&calls](std::vector<model::RawBranchDevice> devices,
                                      std::size_t unreadable) -> asio::awaitable<void> {
    calls.push_back({std::move(devices), unreadable});
    co_return;
  };
  // The bodies carry branchDevices as absent, null, empty, and one readable entry plus the number
  // 7. Only the last body carries an assignment.
  const std::string_view bodies[] = {
      R"({"hubId":"h","status":"s"})",
      R"({"hubId":"h","status":"s","branchDevices":null})",
      R"({"hubId":"h","status":"s","branchDevices":[]})",
      R"({"hubId":"h","status":"s","branchDevices":[{"deviceId":"d1","kind":"till","credentialHash":"x"},7],)"
      R"("branchHubAssignment":{"branchId":"Br-1","assignedHubId":"Hub 1","assignmentRevision":2}})",
  };
  for (const auto body : bodies) {
    cloud_.set_reply(std::string(kStatusPath), {200, {}, std::string(body)});
    EXPECT_TRUE(rig_.run(run_kitchen_cycle(with_step))) << body;
  }
  // Only the empty list and the last list reach the step; absent and null are skipped.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].devices.empty());
  EXPECT_EQ(calls[0].unreadable, 0u);
  ASSERT_EQ(calls[1].devices.size(), 1u);
  EXPECT_EQ(calls[1].devices[0].device_id, "d1");
  EXPECT_EQ(calls[1].unreadable, 1u);
  // The assignment from the last reply was applied to the link.
  const auto assignment = link_->current_assignment();
  ASSERT_TRUE(assignment);
  EXPECT_EQ(assignment->assigned_hub_id, "Hub 1");
  EXPECT_EQ(assignment->assignment_revision, 2);
}

TEST_F(KitchenPollTest, FinalJobsAreAcknowledgedAndRefusedOnesAreNot) {
  logging::LogCapture capture;
  // The jobs cover five cases. The first prints on the normal printer. The second has no redirect.
  // The third hits the resetting printer. The fourth is a label job aimed at a receipt printer.
  // The fifth has an id whose ':' and '@' stay unencoded in the path.
  const std::vector<model::RawKitchenJob> jobs = {
      kitchen_job("t-printed", printer("p1", "192.0.2.5:9100"), 4),
      kitchen_job("t-failed", printer("p2", "192.0.2.99:9100"), 5),  // no redirect: not sent
      kitchen_job("t/unknown", printer("p3", "192.0.2.6:9100"), 6),  // the printer resets mid-job
      kitchen_job("t-label", printer("p4", "192.0.2.5:9100", model::PrinterKind::Label)),
      kitchen_job("kt:a@1", printer("p5", "192.0.2.99:9100"), 7),  // a valid segment as it is
  };
  cloud_.set_reply(std::string(kStatusPath), {200, {}, status_body(jobs)});
  // Each acknowledgement path is registered with its ticket id as it appears encoded.
  for (auto ticket : {"t-printed", "t-failed", "t%2Funknown", "t-label", "kt:a@1"})
    cloud_.set_reply(ack_path(ticket), {200});

  const auto outcome = cycle();
  EXPECT_TRUE(outcome) << fmt_cloud_error(outcome.error());

  const auto printed = requests_to(ack_path("t-printed"));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].method, "POST");
  EXPECT_EQ(printed[0].target, ack_path("t-printed") + "?businessId=Biz%261");
  EXPECT_EQ(printed[0].body, R"({"actionId":"t-printed","expectedRevision":4})");
  EXPECT_EQ(printed[0].header("x-hub-token"), "tok");
  EXPECT_EQ(printed[0].header("origin"), link_->origin());
  EXPECT_EQ(printed[0].header("content-type"), "application/json");
  // Jobs that ended failed still reached a final status, so they were acknowledged too.
  ASSERT_EQ(requests_to(ack_path("t-failed")).size(), 1u);
  EXPECT_EQ(requests_to(ack_path("t-failed"))[0].body, R"({"actionId":"t-failed","expectedRevision":5})");
  ASSERT_EQ(requests_to(ack_path("t%2Funknown")).size(), 1u);
  const auto colon_at = requests_to("/api/pos/hubs/Hub%201/kitchen-jobs/kt:a@1/acknowledge");
  ASSERT_EQ(colon_at.size(), 1u);
  EXPECT_EQ(colon_at[0].body, R"({"actionId":"kt:a@1","expectedRevision":7})");
  // The label job was refused at submission, so it gets no acknowledgement and only a "not
  // printed" log line.
  EXPECT_TRUE(requests_to(ack_path("t-label")).empty());

  const auto not_printed = capture.find("hub_core::kitchen", "kitchen ticket was not printed");
  ASSERT_EQ(not_printed.size(), 1u);
  EXPECT_EQ(not_printed[0].field_value("ticket"), "t-label");
  EXPECT_EQ(not_printed[0].field_value("error"), "PRINTER_KIND_MISMATCH");
  // The normal loopback printer finished exactly one job.
  EXPECT_TRUE(printer_.wait_for_finished(1, 5s));

  // The same tickets again: the journal answers with the stored jobs, nothing
  // prints twice, and the final ones are acknowledged again.
  const auto again = cycle();
  EXPECT_TRUE(again);
  EXPECT_EQ(requests_to(ack_path("t-printed")).size(), 2u);
  // Still a single printer connection: the second cycle did not print again.
  EXPECT_EQ(printer_.connections(), 1u);
}

TEST_F(KitchenPollTest, FailedAcknowledgementsFailTheCycleWithTheFirst) {
  logging::LogCapture capture;
  // All three printers are unreachable, so each job ends failed (final) and is acknowledged.
  const std::vector<model::RawKitchenJob> jobs = {
      kitchen_job("a", printer("p1", "192.0.2.99:9100")),
      kitchen_job("b", printer("p2", "192.0.2.99:9100")),
      kitchen_job("c", printer("p3", "192.0.2.99:9100")),
  };
  cloud_.set_reply(std::string(kStatusPath), {200, {}, status_body(jobs)});
  cloud_.set_reply(ack_path("a"), {409});
  cloud_.set_reply(ack_path("b"), {500});
  cloud_.set_reply(ack_path("c"), {200});

  const auto outcome = cycle();
  ASSERT_FALSE(outcome);
  // The cycle reports a's 409, even though b then failed with 500 and c was still sent.
  EXPECT_EQ(fmt_cloud_error(outcome.error()), "KITCHEN_PRINT_ACK_FAILED:409");
  EXPECT_EQ(requests_to(ack_path("c")).size(), 1u);
  // The last contact was the successful acknowledgement of "c".
  EXPECT_FALSE(link_->cloud_contact_status().last_error);
  const auto warned = capture.find("hub_core::kitchen", "kitchen acknowledge failed");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field_value("ticket"), "a");
  EXPECT_EQ(warned[0].field_value("error"), "KITCHEN_PRINT_ACK_FAILED:409");
  EXPECT_EQ(warned[1].field_value("error"), "KITCHEN_PRINT_ACK_FAILED:500");

  // With only a in the reply, the last contact of the cycle is its failed acknowledgement.
  cloud_.set_reply(std::string(kStatusPath), {200, {}, status_body({jobs[0]})});
  EXPECT_FALSE(cycle());
  EXPECT_EQ(link_->cloud_contact_status().last_error, "KITCHEN_PRINT_ACK_FAILED:409");
}

TEST_F(KitchenPollTest, AShutdownDuringAPrintJobActsWhenTheCycleEnds) {
  // The job on this printer runs until the transport's limit ends it.
  ht::LoopbackPrinter silent(ht::LoopbackPrinter::Mode::Silent);
  transports_->redirect("192.0.2.7:9100", silent.port());
  const std::vector<model::RawKitchenJob> jobs = {kitchen_job("slow", printer("p1", "192.0.2.7:9100"))};
  cloud_.set_reply(std::string(kStatusPath), {200, {}, status_body(jobs)});
  cloud_.set_reply(ack_path("slow"), {200});
  rig_.run([&]() -> asio::awaitable<void> {
    auto task = runtime::spawn_task(co_await asio::this_coro::executor, run_kitchen_poller(poller(1h)));
    // Waits until the status request is seen, so the shutdown lands while the cycle is printing.
    for (int i = 0; i < 200 && requests_to(kStatusPath).empty(); ++i) co_await ht::sleep_for(10ms);
    shutdown_.send(true);
    // join returns only after the cycle, its acknowledgement included, has finished.
    auto ended = co_await task.join();
    EXPECT_TRUE(ended);
  }());
  // The connect limit ran out, the job ended failed, and its acknowledgement was still sent.
  EXPECT_EQ(requests_to(ack_path("slow")).size(), 1u);
}

}  // namespace
}  // namespace hub_core::cloud
