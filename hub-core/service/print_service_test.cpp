/*
 * Tests the print service end to end against two fakes. FakePrinters logs a start and an end line
 * for every send and can be told, per printer, to fail, throw or block. FakeRenderer emits the
 * stored job id as bytes, so the send log names the job and not the request. The fixture recovers
 * a journal into a temp directory, builds the service with both fakes on the rig's pool, and runs
 * each submission to completion through submit_print_job. Tests then check the returned outcome,
 * the journal record and the exact send log.
 */
#include "hub-core/service/print_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::service {
namespace {

namespace asio = boost::asio;
using hub_core::testing::AsyncRig;
using hub_core::testing::sleep_for;
using journal::InsertOutcome;
using model::PrintJobKind;
using model::PrintJobStatus;
using std::chrono::milliseconds;

// Printers that never exist: every send is recorded, and a printer can be told
// to fail in a given way or to hold its sends until released.
class FakePrinters final : public print::TransportFactory {
 public:
  // Print is the first enumerator, so a printer never given a behaviour prints, because map
  // operator[] value-initialises it to Print. CreateFails is only checked in create; if it reached
  // send it would fall to the default branch and succeed.
  enum class Behaviour { Print, NotSent, MaybeSent, Throw, CreateFails };

  // Shared through shared_ptr by the factory and every transport it creates, so a transport keeps
  // the state alive on its own. The one mutex guards all three containers, and changed wakes sends
  // that are blocked on held.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Behaviour> behaviour;
    std::set<std::string> held;
    std::vector<std::string> log;  // "start <printer> <bytes>", "end <printer> <bytes>"
  };

  class Transport final : public print::PrinterTransport {
   public:
    Transport(std::shared_ptr<State> state, std::string printer)
        : state_(std::move(state)), printer_(printer) {}
    // The start line is written before the hold is checked and the end line after it, so a held
    // printer shows "start" with no "end". Tests poll for that start line to learn that a send is
    // in flight. The behaviour is read only after release, so a test can still change the outcome
    // while a send is held.
    print::SendResult send(std::span<const std::uint8_t> bytes) const override {
      // The renderer's bytes are the stored job id, so a send of job a-1 to printer-a logs "start
      // printer-a a-1".
      const std::string text(bytes.begin(), bytes.end());
      std::unique_lock lock(state_->mutex);
      state_->log.push_back("start " + printer_ + " " + text);
      state_->changed.notify_all();
      // The predicate form rechecks after every wakeup. The wait drops the mutex, so sends to
      // other printers and calls to hold or release go on meanwhile.
      state_->changed.wait(lock, [&] { return !state_->held.contains(printer_); });
      state_->log.push_back("end " + printer_ + " " + text);
      state_->changed.notify_all();
      // operator[] inserts Print for a printer never set, which lands in the default branch and
      // returns success.
      switch (state_->behaviour[printer_]) {
        case Behaviour::NotSent:
          return std::unexpected(
              print::TransportError{print::TransportErrorKind::NotSent, "PRINTER_CONNECT_FAILED:refused"});
        case Behaviour::MaybeSent:
          return std::unexpected(
              print::TransportError{print::TransportErrorKind::MaybeSent, "PRINTER_WRITE_TIMEOUT"});
        case Behaviour::Throw: throw std::runtime_error("driver crashed");
        default: return {};
      }
    }

   private:
    std::shared_ptr<State> state_;
    std::string printer_;
  };

  // Failing here happens before any transport exists, so nothing is logged and the job makes no
  // send attempt; the CreateFails case expects attempt_count 0.
  std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError> create(
      const model::PrinterSummary& printer) const override {
    std::lock_guard lock(state_->mutex);
    if (state_->behaviour[printer.id] == Behaviour::CreateFails) {
      return std::unexpected(
          print::TransportError{print::TransportErrorKind::NotSent, "INVALID_PRINTER_ADDRESS"});
    }
    return std::make_shared<Transport>(state_, printer.id);
  }

  void set(const std::string& printer, Behaviour b) {
    std::lock_guard lock(state_->mutex);
    state_->behaviour[printer] = b;
  }
  // Must be called before the send starts. It does not notify, because a waiting send only cares
  // when its printer is removed from held.
  void hold(const std::string& printer) {
    std::lock_guard lock(state_->mutex);
    state_->held.insert(printer);
  }
  // Erasing and then notifying lets every blocked send recheck its predicate; only sends for this
  // printer continue.
  void release(const std::string& printer) {
    std::lock_guard lock(state_->mutex);
    state_->held.erase(printer);
    state_->changed.notify_all();
  }
  // Returns a copy taken under the lock, so callers can scan it without holding the mutex.
  std::vector<std::string> log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
  }
  bool logged(const std::string& line) const {
    auto all = log();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Bytes are the job id, so the send log shows which job went where.
class FakeRenderer final : public JobRenderer {
 public:
  // fail and crash are keyed by request id, while rendered records the stored id. When a request
  // is matched to an earlier stored job, as in the kitchen test, the two differ.
  struct State {
    std::mutex mutex;
    std::set<std::string> fail;
    std::set<std::string> crash;
    std::vector<std::string> rendered;

    std::vector<std::string> rendered_ids() {
      std::lock_guard lock(mutex);
      return rendered;
    }
  };

  explicit FakeRenderer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::expected<RenderedJob, RenderError> render(const model::PrintJobRequest& request,
                                                 const model::PrinterSummary&,
                                                 const journal::PrintJobRecord& stored,
                                                 const SubmissionFlags&) override {
    std::lock_guard lock(state_->mutex);
    // Erasing makes a crash fire only once per id. It throws before anything is recorded, so a
    // crashed render never appears in rendered.
    if (state_->crash.erase(request.id) > 0) throw std::runtime_error("font cache corrupt");
    // Recorded before the fail check, so a render that returns an error still counts in
    // rendered_ids.
    state_->rendered.push_back(stored.id);
    if (state_->fail.contains(request.id))
      return std::unexpected(RenderError{RenderError::Code{"RECEIPT_SNAPSHOT_REQUIRED"}});
    return RenderedJob{std::vector<std::uint8_t>(stored.id.begin(), stored.id.end())};
  }

 private:
  std::shared_ptr<State> state_;
};

// Only the id and the drawer flag vary between tests. FakePrinters keys on this id, which lets
// each case pick its own behaviour.
model::PrinterSummary printer(const std::string& id, bool drawer = true) {
  model::PrinterSummary p;
  p.id = id;
  p.business_id = "business-1";
  p.branch_id = "branch-1";
  p.name = "Counter";
  p.transport = model::PrinterTransportKind::NetworkTcp;
  p.device_address = "10.0.0.9";
  p.printable_dots = 576;
  p.has_cash_drawer = drawer;
  return p;
}

// The action defaults to "action-" plus the id, so jobs never share an action unless a test passes
// one. Passing "action-r-1" makes a new id collide with job r-1. The request's printer_id is
// fixed, and the send goes to the PrinterSummary passed alongside it.
model::PrintJobRequest job(const std::string& id, PrintJobKind kind = PrintJobKind::TestSlip,
                           std::string action = "") {
  model::PrintJobRequest r;
  r.id = id;
  r.action_id = action.empty() ? "action-" + id : action;
  r.printer_id = "printer-a";
  r.job_kind = kind;
  return r;
}

class PrintServiceTest : public ::testing::Test {
 protected:
  // The renderer's State is shared with the fake through renderer_, so tests can fill fail and
  // crash after the service is built.
  PrintServiceTest() {
    auto journal = journal::recover_print_journal(dir_.path() / "hub.db", clock_, default_retention_ms);
    EXPECT_TRUE(journal.has_value());
    service_ = new_print_service(std::move(*journal), printers_, std::make_unique<FakeRenderer>(renderer_),
                                 rig_.pool());
  }
  // Resetting in the destructor body drops the service handle before any member, including the rig
  // and the temp directory, is destroyed.
  ~PrintServiceTest() override { service_.reset(); }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return rig_.run(std::move(work));
  }

  // Runs one job to its end as the API does.
  asio::awaitable<std::expected<InsertOutcome, ServiceError>> submit(model::PrintJobRequest request,
                                                                     model::PrinterSummary p,
                                                                     SubmissionFlags flags = {}) {
    auto executor = co_await asio::this_coro::executor;
    // The operation takes the shared service handle. Awaiting it yields the insert outcome, or a
    // ServiceError for render and task failures.
    auto op = submit_print_job(executor, service_, std::move(request), std::move(p), flags);
    auto result = co_await std::move(op);
    co_return result;
  }

  std::expected<InsertOutcome, ServiceError> submit_now(model::PrintJobRequest request,
                                                        model::PrinterSummary p, SubmissionFlags flags = {}) {
    return run(submit(std::move(request), std::move(p), flags));
  }

  // value() throws if listing fails, and gtest reports that as a test failure. No test here stores
  // more than 100 jobs; the cash drawer table stores 16.
  std::vector<journal::PrintJobRecord> jobs() { return service_->journal().list_print_jobs(100).value(); }

  // A linear search over the listed jobs. A missing id records a non-fatal failure and returns a
  // default record, so the test goes on.
  journal::PrintJobRecord stored(const std::string& id) {
    for (auto& j : jobs()) {
      if (j.id == id) return j;
    }
    ADD_FAILURE() << "no job " << id;
    return {};
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'718'000'000'000);
  std::shared_ptr<FakePrinters> printers_ = std::make_shared<FakePrinters>();
  std::shared_ptr<FakeRenderer::State> renderer_ = std::make_shared<FakeRenderer::State>();
  AsyncRig rig_{2, 4};
  PrintServiceHandle service_;
};

// Gives "(ok)" on success, so assertion messages print something on either branch.
std::string code_of(const std::expected<InsertOutcome, ServiceError>& result) {
  return result ? "(ok)" : service_error_code(result.error());
}

// Each case gets its own printer, so the behaviours never mix. A throwing transport ends as
// UnknownOutcome with PRINT_TASK_PANICKED, not as Failed. Only CreateFails leaves attempt_count at
// 0.
TEST_F(PrintServiceTest, FinalStatusFollowsTheTransportsOutcome) {
  struct Case {
    FakePrinters::Behaviour behaviour;
    PrintJobStatus status;
    std::optional<std::string> error;
    std::uint32_t attempts;
  };
  const Case cases[] = {
      {FakePrinters::Behaviour::Print, PrintJobStatus::Printed, std::nullopt, 1},
      {FakePrinters::Behaviour::NotSent, PrintJobStatus::Failed, "PRINTER_CONNECT_FAILED:refused", 1},
      {FakePrinters::Behaviour::MaybeSent, PrintJobStatus::UnknownOutcome, "PRINTER_WRITE_TIMEOUT", 1},
      {FakePrinters::Behaviour::Throw, PrintJobStatus::UnknownOutcome, "PRINT_TASK_PANICKED", 1},
      {FakePrinters::Behaviour::CreateFails, PrintJobStatus::Failed, "INVALID_PRINTER_ADDRESS", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // For the first case, n is 0, giving job "job-0" on printer "printer-job-0".
    const std::string id = "job-" + std::to_string(n++);
    const std::string printer_id = "printer-" + id;
    printers_->set(printer_id, c.behaviour);
    auto result = submit_now(job(id), printer(printer_id));
    ASSERT_TRUE(result.has_value()) << id << ": " << code_of(result);
    EXPECT_FALSE(result->duplicate);
    EXPECT_EQ(result->job.status, c.status) << id;
    EXPECT_EQ(result->job.error_message, c.error) << id;
    EXPECT_EQ(result->job.attempt_count, c.attempts) << id;
    EXPECT_EQ(stored(id).status, c.status) << id;
  }
}

TEST_F(PrintServiceTest, DuplicatesAndQueueOnlyJobsNeverReachThePrinterTwice) {
  auto first = submit_now(job("r-1", PrintJobKind::Receipt), printer("printer-a"));
  ASSERT_TRUE(first.has_value()) << code_of(first);
  EXPECT_EQ(first->job.status, PrintJobStatus::Printed);

  // Same id, and same action and kind under another id (whatever the retry flag says).
  auto same_id = submit_now(job("r-1", PrintJobKind::Receipt), printer("printer-a"));
  // A different id with the same action and kind is answered with the stored r-1 as a duplicate,
  // even though it is flagged as a retry.
  auto same_action = submit_now(job("r-2", PrintJobKind::Receipt, "action-r-1"), printer("printer-a"),
                                SubmissionFlags{.is_retry = true});
  for (const auto* r : {&same_id, &same_action}) {
    ASSERT_TRUE(r->has_value()) << code_of(*r);
    EXPECT_TRUE((*r)->duplicate);
    EXPECT_EQ((*r)->job.id, "r-1");
    EXPECT_EQ((*r)->job.status, PrintJobStatus::Printed);
  }

  // queue_only stores the job as Queued without rendering or sending it. A later plain submission
  // of the same id is a duplicate and still leaves it Queued.
  auto queued = submit_now(job("q-1"), printer("printer-a"), SubmissionFlags{.queue_only = true});
  ASSERT_TRUE(queued.has_value());
  EXPECT_FALSE(queued->duplicate);
  EXPECT_EQ(queued->job.status, PrintJobStatus::Queued);
  auto again = submit_now(job("q-1"), printer("printer-a"));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->job.status, PrintJobStatus::Queued);

  // Exactly one send reaches the printer across all five submissions.
  EXPECT_EQ(printers_->log(), (std::vector<std::string>{"start printer-a r-1", "end printer-a r-1"}));
}

TEST_F(PrintServiceTest, KitchenTicketStillQueuedIsPrintedUnderItsStoredJobOnce) {
  auto queued =
      submit_now(job("k-1", PrintJobKind::Kitchen), printer("kitchen"), SubmissionFlags{.queue_only = true});
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->job.status, PrintJobStatus::Queued);

  // The cloud sends the ticket again under a new id: same action and kind.
  auto printed = submit_now(job("k-1-again", PrintJobKind::Kitchen, "action-k-1"), printer("kitchen"));
  ASSERT_TRUE(printed.has_value()) << code_of(printed);
  EXPECT_FALSE(printed->duplicate);
  EXPECT_EQ(printed->job.id, "k-1");
  EXPECT_EQ(printed->job.status, PrintJobStatus::Printed);

  // Once k-1 is printed, resubmitting it is a duplicate, and the log still holds one send.
  auto after = submit_now(job("k-1", PrintJobKind::Kitchen), printer("kitchen"));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->duplicate);
  EXPECT_EQ(printers_->log(), (std::vector<std::string>{"start kitchen k-1", "end kitchen k-1"}));
}

TEST_F(PrintServiceTest, OnePrinterPrintsInOrderWhileAnotherPrintsAlongside) {
  // Held before anything is submitted, so a-1 blocks inside send.
  printers_->hold("printer-a");
  run([this]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto a1_job = submit(job("a-1"), printer("printer-a"));
    auto a1 = runtime::spawn_task(executor, std::move(a1_job));
    while (!printers_->logged("start printer-a a-1")) co_await sleep_for(milliseconds(1));

    // a-2 is submitted only after a-1's start line appears, so a-1 already owns printer-a when a-2
    // arrives.
    auto a2_job = submit(job("a-2"), printer("printer-a"));
    auto a2 = runtime::spawn_task(executor, std::move(a2_job));
    auto b1_job = submit(job("b-1"), printer("printer-b"));
    auto b1 = runtime::spawn_task(executor, std::move(b1_job));

    // b-1 is sent and done while a-1 still holds its printer...
    auto b1_result = co_await b1.join();
    CO_ASSERT_TRUE(b1_result.has_value() && b1_result->has_value());
    EXPECT_EQ((*b1_result)->job.status, PrintJobStatus::Printed);
    // ...and a-2, rendered, waits queued for printer-a.
    while (renderer_->rendered_ids().size() < 3) co_await sleep_for(milliseconds(1));
    co_await sleep_for(milliseconds(20));
    EXPECT_FALSE(printers_->logged("start printer-a a-2"));
    // While held, a-2 is still Queued and a-1 is Dispatching.
    EXPECT_EQ(stored("a-2").status, PrintJobStatus::Queued);
    EXPECT_EQ(stored("a-1").status, PrintJobStatus::Dispatching);

    printers_->release("printer-a");
    auto a1_result = co_await a1.join();
    auto a2_result = co_await a2.join();
    CO_ASSERT_TRUE(a1_result.has_value() && a1_result->has_value());
    CO_ASSERT_TRUE(a2_result.has_value() && a2_result->has_value());
    EXPECT_EQ((*a2_result)->job.status, PrintJobStatus::Printed);
  }());
  auto log = printers_->log();
  // A line missing from the log maps to log.size(), the position past the end.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("end printer-b b-1"), at("end printer-a a-1"));
  EXPECT_LT(at("end printer-a a-1"), at("start printer-a a-2"));
}

// Each case is checked twice: decide_open_cash_drawer is called directly, and the stored job must
// carry the same decision. Only a Receipt with positive cash, or a DrawerOpen, on a printer with a
// drawer opens it, and training, retry or replay suppress it. Ids d-0 to d-15 give each case its
// own action, so no case finds an earlier drawer kick for its action.
TEST_F(PrintServiceTest, CashDrawerDecision) {
  struct Case {
    const char* name;
    PrintJobKind kind;
    std::optional<std::int64_t> cash;
    std::optional<bool> training;
    SubmissionFlags flags;
    bool drawer;
    bool expected;
  };
  const Case cases[] = {
      {"first receipt that took cash", PrintJobKind::Receipt, 1, std::nullopt, {}, true, true},
      {"receipt without cash", PrintJobKind::Receipt, 0, std::nullopt, {}, true, false},
      {"refund", PrintJobKind::Receipt, -500, std::nullopt, {}, true, false},
      {"no cash key", PrintJobKind::Receipt, std::nullopt, std::nullopt, {}, true, false},
      {"training", PrintJobKind::Receipt, 100, true, {}, true, false},
      {"training false", PrintJobKind::Receipt, 100, false, {}, true, true},
      {"retry", PrintJobKind::Receipt, 100, std::nullopt, {.is_retry = true}, true, false},
      {"replay", PrintJobKind::Receipt, 100, std::nullopt, {.is_reconnect_replay = true}, true, false},
      {"queue only plays no part",
       PrintJobKind::Receipt,
       100,
       std::nullopt,
       {.queue_only = true},
       true,
       true},
      {"no drawer", PrintJobKind::Receipt, 100, std::nullopt, {}, false, false},
      {"reprint", PrintJobKind::ReprintCopy, 100, std::nullopt, {}, true, false},
      {"drawer opening", PrintJobKind::DrawerOpen, std::nullopt, std::nullopt, {}, true, true},
      {"test slip", PrintJobKind::TestSlip, 100, std::nullopt, {}, true, false},
      {"labels", PrintJobKind::Labels, 100, std::nullopt, {}, true, false},
      {"tspl", PrintJobKind::TsplLabel, 100, std::nullopt, {}, true, false},
      {"kitchen", PrintJobKind::Kitchen, 100, std::nullopt, {}, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = job("d-" + std::to_string(n++), c.kind);
    r.cash_movement_piastres = c.cash;
    r.is_training = c.training;
    const auto p = printer("printer-a", c.drawer);
    EXPECT_EQ(decide_open_cash_drawer(r, p, c.flags), c.expected) << c.name;
    // The stored job carries the decision.
    SubmissionFlags flags = c.flags;
    flags.queue_only = true;
    auto result = submit_now(r, p, flags);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->job.open_cash_drawer, c.expected) << c.name;
  }
}

TEST_F(PrintServiceTest, RefusedDrawerOpeningIsNeitherRenderedNorSent) {
  // A receipt that took cash kicks the drawer for its action once.
  auto sale = job("receipt-1", PrintJobKind::Receipt, "sale-1");
  sale.cash_movement_piastres = 2500;
  auto receipt = submit_now(sale, printer("printer-a"));
  ASSERT_TRUE(receipt.has_value()) << code_of(receipt);
  EXPECT_TRUE(receipt->job.open_cash_drawer);

  // open-1 is refused because its printer has no drawer. open-2 is refused because receipt-1
  // already opened the drawer for action sale-1.
  const std::pair<model::PrintJobRequest, model::PrinterSummary> refused[] = {
      {job("open-1", PrintJobKind::DrawerOpen, "sale-2"), printer("printer-a", false)},  // no drawer
      {job("open-2", PrintJobKind::DrawerOpen, "sale-1"), printer("printer-a")},         // already kicked
  };
  for (const auto& [request, p] : refused) {
    auto result = submit_now(request, p);
    ASSERT_TRUE(result.has_value()) << request.id << ": " << code_of(result);
    EXPECT_FALSE(result->duplicate);
    EXPECT_EQ(result->job.status, PrintJobStatus::Failed) << request.id;
    EXPECT_EQ(result->job.error_message, "DRAWER_PULSE_SUPPRESSED") << request.id;
    EXPECT_EQ(result->job.attempt_count, 0u) << request.id;
  }
  // Only receipt-1 was rendered, so both refusals happen before rendering.
  EXPECT_EQ(renderer_->rendered_ids(), (std::vector<std::string>{"receipt-1"}));
  EXPECT_EQ(printers_->log(),
            (std::vector<std::string>{"start printer-a receipt-1", "end printer-a receipt-1"}));
}

TEST_F(PrintServiceTest, RenderErrorFailsTheJobWithItsCodeAndFreesThePrinter) {
  // fail is keyed by request id and must be filled before the job is submitted.
  renderer_->fail.insert("bad");  // set before any job runs
  auto bad = submit_now(job("bad", PrintJobKind::Receipt), printer("printer-a"));
  // Unlike a transport failure, a render error comes back as the submission's error. The journal
  // still records the job as Failed with the code.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(code_of(bad), "RECEIPT_SNAPSHOT_REQUIRED");
  EXPECT_TRUE(std::holds_alternative<RenderError>(bad.error().error));
  EXPECT_EQ(stored("bad").status, PrintJobStatus::Failed);
  EXPECT_EQ(stored("bad").error_message, "RECEIPT_SNAPSHOT_REQUIRED");
  // The printer lock is released after the failed render, so later jobs on printer-a are not
  // blocked.
  EXPECT_FALSE(service_->printer_lock("printer-a")->locked());

  // A render that dies leaves its job queued and the renderer usable.
  renderer_->crash.insert("crash");
  auto crashed = submit_now(job("crash"), printer("printer-a"));
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(code_of(crashed), "PRINT_TASK_FAILED");
  EXPECT_EQ(stored("crash").status, PrintJobStatus::Queued);

  auto good = submit_now(job("good"), printer("printer-a"));
  ASSERT_TRUE(good.has_value()) << code_of(good);
  EXPECT_EQ(good->job.status, PrintJobStatus::Printed);
  // Neither bad nor crash reached the printer, and good printed normally after both.
  EXPECT_EQ(printers_->log(), (std::vector<std::string>{"start printer-a good", "end printer-a good"}));
}

TEST_F(PrintServiceTest, JobCancelledWhileWaitingForItsPrinterIsNeverSent) {
  printers_->hold("printer-a");
  run([this]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto first_job = submit(job("first"), printer("printer-a"));
    auto first = runtime::spawn_task(executor, std::move(first_job));
    while (!printers_->logged("start printer-a first")) co_await sleep_for(milliseconds(1));
    auto second_job = submit(job("second"), printer("printer-a"));
    auto second = runtime::spawn_task(executor, std::move(second_job));
    while (renderer_->rendered_ids().size() < 2) co_await sleep_for(milliseconds(1));

    // Cancelling happens before the release, so second is already Cancelled by the time it gets
    // the printer.
    auto cancel = cancel_job(service_, "second");
    auto cancelled = co_await std::move(cancel);
    CO_ASSERT_TRUE(cancelled.has_value());
    printers_->release("printer-a");

    auto second_result = co_await second.join();
    CO_ASSERT_TRUE(second_result.has_value());
    // When second gets printer-a, its move to dispatching is refused. The error text names the
    // transition from cancelled.
    EXPECT_EQ(code_of(*second_result), "INVALID_PRINT_JOB_TRANSITION:cancelled->dispatching");
    auto first_result = co_await first.join();
    CO_ASSERT_TRUE(first_result.has_value() && first_result->has_value());
  }());
  // The stored job stays Cancelled and no send to printer-a is logged for it.
  EXPECT_EQ(stored("second").status, PrintJobStatus::Cancelled);
  EXPECT_FALSE(printers_->logged("start printer-a second"));
}

}  // namespace
}  // namespace hub_core::service
