// A print job as the web application sends it: POST /print-jobs on a running
// hub core, rendered, journaled and sent to fake printers on 127.0.0.1, the
// reply only after the printer has the bytes. Printed jobs per second and the
// p50/p99 reply latency with 1, 8 and 64 clients posting at once to 1 and 8
// printers, and the p99 of GET /health asked in a loop meanwhile; with
// `stuck` 8, eight more printers accept and never read, and two label jobs
// each sit on them the whole time (the healthy printers' figures should not
// move).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clients.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/loopback_printer.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/redirect_transport_factory.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace {

using namespace hub_core;
namespace ht = hub_core::testing;
using bench::elapsed_ms;
using bench::percentile_ms;
using Clock = bench::BenchClock;

// A paired hub core as tavro-hub runs it (four io threads, the elastic pool),
// with `printers` fake printers behind LAN addresses and `stuck` more that
// never read.
class BenchHub {
 public:
  BenchHub(int printers, int stuck) : runtime_(4, runtime::BlockingPool::kDefaultMaxThreads) {
    auto transports = std::make_shared<ht::RedirectTransportFactory>();
    for (int i = 0; i < printers + stuck; ++i) {
      const bool reads = i < printers;
      printers_.push_back(std::make_unique<ht::LoopbackPrinter>(reads ? ht::LoopbackPrinter::Mode::Reads
                                                                      : ht::LoopbackPrinter::Mode::NoReader));
      auto& summaries = reads ? summaries_ : stuck_;
      summaries.push_back(ht::paired_tcp_printer("prn-" + std::to_string(i),
                                                 "192.168.1." + std::to_string(50 + i) + ":9100"));
      transports->redirect(summaries.back().device_address, printers_.back()->port());
    }
    auto config = ht::test_hub_config(temp_.path() / "hub");
    config.transports = transports;
    std::filesystem::create_directories(config.data_dir);
    cloud::FileCredentialStore store(cloud::credential_file_path(config.data_dir), config.secret_sealer);
    if (!store.save(ht::paired_credential(), config.cloud_origin))
      throw std::runtime_error("pairing not saved");
    auto started = runtime_.start(std::move(config));
    if (!started) throw std::runtime_error(server::server_error_code(started.error()));
    hub_.emplace(std::move(*started));
  }
  ~BenchHub() {
    stopping_ = true;
    for (auto& t : stuck_posters_) t.join();
    runtime_.stop(std::move(*hub_));
  }

  std::uint16_t port() const { return hub_->local_addr.port(); }
  const model::PrinterSummary& printer(std::size_t n) const { return summaries_[n % summaries_.size()]; }

  // Two posters per never-reading printer, each posting label jobs of 250 KB
  // (far more than the socket buffers take, so each send waits out the write
  // limit) one after the other until the hub goes.
  void occupy_stuck_printers() {
    for (std::size_t i = 0; i < stuck_.size() * 2; ++i) {
      stuck_posters_.emplace_back([this, i] {
        ht::LoopbackHttpClient web(port(), std::string(ht::kTestOrigin));
        const auto& printer = stuck_[i % stuck_.size()];
        for (int n = 0; !stopping_; ++n) {
          const auto id = "stuck-" + std::to_string(i) + "-" + std::to_string(n);
          (void)web.post("/print-jobs",
                         ht::print_job_body_text(ht::label_request(id, printer.id, 10), printer));
        }
      });
    }
    // Let the stuck jobs reach their printers before the measurement.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

 private:
  ht::TempDir temp_;
  std::vector<std::unique_ptr<ht::LoopbackPrinter>> printers_;
  std::vector<model::PrinterSummary> summaries_;
  std::vector<model::PrinterSummary> stuck_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> stuck_posters_;
  ht::HubRuntime runtime_;
  std::optional<server::HubHandle> hub_;
};

// Each iteration: `clients` threads, each with its own kept-alive connection,
// post four receipts apiece one after the other; a further client asks for
// /health until they are done.
void BM_PrintJobsThroughLocalApi(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int printers = static_cast<int>(state.range(1));
  const int stuck = static_cast<int>(state.range(2));
  constexpr int jobs_per_client = 4;
  BenchHub hub(printers, stuck);
  hub.occupy_stuck_printers();
  const std::string origin(ht::kTestOrigin);
  std::atomic<std::uint64_t> next_job{0};
  std::vector<double> job_ms;
  std::vector<double> health_ms;
  std::mutex samples_mutex;
  std::atomic<bool> failed{false};

  for (auto _ : state) {
    std::atomic<int> running{clients};
    std::thread health([&] {
      ht::LoopbackHttpClient web(hub.port(), origin);
      std::vector<double> mine;
      while (running.load() > 0) {
        const auto start = Clock::now();
        const auto reply = web.get("/health");
        if (!reply || reply->status != 200) failed = true;
        mine.push_back(elapsed_ms(start));
      }
      std::lock_guard lock(samples_mutex);
      health_ms.insert(health_ms.end(), mine.begin(), mine.end());
    });
    std::vector<std::thread> posting;
    for (int c = 0; c < clients; ++c) {
      posting.emplace_back([&] {
        ht::LoopbackHttpClient web(hub.port(), origin);
        std::vector<double> mine;
        for (int j = 0; j < jobs_per_client; ++j) {
          const auto n = next_job.fetch_add(1);
          const auto& printer = hub.printer(n);
          const auto body =
              ht::print_job_body_text(ht::receipt_request("job-" + std::to_string(n), printer.id), printer);
          const auto start = Clock::now();
          const auto reply = web.post("/print-jobs", body);
          mine.push_back(elapsed_ms(start));
          if (!reply || reply->status != 200 ||
              reply->body.find(R"("status":"printed")") == std::string::npos)
            failed = true;
        }
        std::lock_guard lock(samples_mutex);
        job_ms.insert(job_ms.end(), mine.begin(), mine.end());
        --running;
      });
    }
    for (auto& t : posting) t.join();
    health.join();
    if (failed) {
      state.SkipWithError("a job did not print");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * clients * jobs_per_client);
  state.counters["p50_ms"] = percentile_ms(job_ms, 0.50);
  state.counters["p99_ms"] = percentile_ms(job_ms, 0.99);
  state.counters["health_p99_ms"] = percentile_ms(health_ms, 0.99);
}
BENCHMARK(BM_PrintJobsThroughLocalApi)
    ->ArgNames({"clients", "printers", "stuck"})
    ->ArgsProduct({{1, 8, 64}, {1, 8}, {0, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
