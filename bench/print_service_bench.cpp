// Jobs per second through run_print_job with an instant printer and an
// instant renderer, for one printer and for eight, beside the journal's own
// share of a job (insert, mark dispatching, finish) without the service.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hub-core/service/print_service.hpp"
#include "hub-core/util/clock.hpp"

namespace {

namespace asio = boost::asio;
using namespace hub_core;

// Sends nothing and returns a value-initialised SendResult at once, so no device time enters the
// measurement.
class InstantPrinter final : public print::PrinterTransport {
 public:
  print::SendResult send(std::span<const std::uint8_t>) const override { return {}; }
};

class InstantPrinters final : public print::TransportFactory {
 public:
  // Any printer summary gets a fresh InstantPrinter, and no error is ever returned.
  std::expected<std::shared_ptr<const print::PrinterTransport>, print::TransportError> create(
      const model::PrinterSummary&) const override {
    return std::make_shared<InstantPrinter>();
  }
};

class InstantRenderer final : public service::JobRenderer {
 public:
  std::expected<print::RenderedJob, service::RenderError> render(const model::PrintJobRequest&,
                                                                 const model::PrinterSummary&,
                                                                 const journal::PrintJobRecord& stored,
                                                                 const service::SubmissionFlags&) override {
    // The payload is the stored record's id bytes, so each job's bytes differ but cost nearly
    // nothing to make.
    return print::RenderedJob{std::vector<std::uint8_t>(stored.id.begin(), stored.id.end())};
  }
};

std::filesystem::path fresh_folder(const char* name) {
  // The process id in the name keeps runs from sharing a folder; removing it first gives each run
  // an empty database.
  auto dir = std::filesystem::temp_directory_path() /
             (std::string("tavro-bench-") + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

model::PrinterSummary printer(int n) {
  model::PrinterSummary p;
  p.id = "printer-" + std::to_string(n);
  p.transport = model::PrinterTransportKind::NetworkTcp;
  p.device_address = "10.0.0.9";
  return p;
}

// The counter n gives each job its own id and action id across all iterations.
model::PrintJobRequest request(std::uint64_t n, const model::PrinterSummary& p) {
  model::PrintJobRequest r;
  r.id = "job-" + std::to_string(n);
  r.action_id = "action-" + std::to_string(n);
  r.printer_id = p.id;
  r.job_kind = model::PrintJobKind::TestSlip;
  return r;
}

// Each iteration submits a batch of 64 jobs spread over the printers and
// waits for all of them.
void BM_RunPrintJob(benchmark::State& state) {
  const int printers = static_cast<int>(state.range(0));
  const auto dir = fresh_folder("service");
  // Two threads run the context, and the work guard keeps run() from returning between iterations
  // when no job is pending.
  asio::io_context io(2);
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 2; ++i) io_threads.emplace_back([&] { io.run(); });
  {
    // The service, journal and pool live in this scope, so they are destroyed before the guard is
    // released and the threads are joined.
    runtime::BlockingPool pool(8);
    auto journal = journal::recover_print_journal(dir / "hub.db", system_clock(), default_retention_ms);
    auto service = service::new_print_service(std::move(*journal), std::make_shared<InstantPrinters>(),
                                              std::make_unique<InstantRenderer>(), pool);
    std::uint64_t next = 0;
    constexpr int batch = 64;
    for (auto _ : state) {
      // These counters are captured by reference in the completion handlers; that holds because
      // the wait below returns only after all 64 handlers have run.
      std::atomic<int> left{batch};
      std::atomic<int> failed{0};
      for (int i = 0; i < batch; ++i) {
        // i % printers spreads the batch: with one printer all 64 jobs go to printer-0, and with
        // eight, printer-0 to printer-7 get eight jobs each.
        auto p = printer(i % printers);
        auto job = service::run_print_job(service, request(next++, p), p, {});
        // Each job gets its own strand, so jobs can run at once on both threads. A job counts as
        // failed on an exception, an error result or a status other than Printed.
        asio::co_spawn(asio::make_strand(io), std::move(job), [&](std::exception_ptr e, auto result) {
          if (e || !result || result->job.status != model::PrintJobStatus::Printed) ++failed;
          // The decrement returns the new value, so only the last handler wakes the waiter.
          if (--left == 0) left.notify_all();
        });
      }
      // wait(v) blocks while the value still equals v, and the reload covers wakes that come
      // before the count reaches zero.
      for (int v = left.load(); v != 0; v = left.load()) left.wait(v);
      if (failed.load() != 0) state.SkipWithError("a job did not print");
    }
    // Each iteration stands for 64 jobs, so the reported rate is jobs per second.
    state.SetItemsProcessed(state.iterations() * batch);
  }
  work.reset();
  for (auto& t : io_threads) t.join();
  std::filesystem::remove_all(dir);
}
// Real time is used because the jobs run on the io threads, not the benchmark thread.
BENCHMARK(BM_RunPrintJob)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The journal's three commits of one printed job, one thread, no service.
void BM_JournalShareOfAJob(benchmark::State& state) {
  const auto dir = fresh_folder("journal");
  auto journal = journal::recover_print_journal(dir / "hub.db", system_clock(), default_retention_ms);
  const auto p = printer(0);
  std::uint64_t next = 0;
  for (auto _ : state) {
    // The three journal commits of one printed job run in service order: insert, mark dispatching
    // by the stored id, then finish as Printed.
    auto inserted = journal->insert_print_job(request(next++, p), p, false);
    auto marked = journal->mark_job_dispatching(inserted->job.id);
    auto finished = journal->finish_print_job(inserted->job.id, journal::JobOutcome::Printed, std::nullopt);
    if (!marked || !finished) state.SkipWithError("journal step failed");
  }
  // One item is one job taken through all three commits.
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalShareOfAJob)->Unit(benchmark::kMicrosecond);

}  // namespace
