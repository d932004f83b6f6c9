// Several clients at once, each waiting for its reply before it sends the
// next request, and the spread of their reply times as a benchmark shows it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub_core::bench {

using BenchClock = std::chrono::steady_clock;

inline double percentile_ms(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

inline double elapsed_ms(BenchClock::time_point since) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - since).count();
}

// Reply times in milliseconds, gathered from any thread.
class Latencies {
 public:
  void add(const std::vector<double>& samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  // p50_ms and p99_ms.
  void set_counters(benchmark::State& state) {
    std::lock_guard lock(mutex_);
    state.counters["p50_ms"] = percentile_ms(samples_, 0.50);
    state.counters["p99_ms"] = percentile_ms(samples_, 0.99);
  }

 private:
  std::mutex mutex_;
  std::vector<double> samples_;
};

// `clients` threads; client c makes `rounds` requests one after the other,
// each built by `prepare(c)` and then sent by `send(c, request)`, which alone
// is timed into `latencies`. False when a send returned false.
template <typename Prepare, typename Send>
bool run_clients(int clients, int rounds, const Prepare& prepare, const Send& send, Latencies& latencies) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      mine.reserve(static_cast<std::size_t>(rounds));
      for (int r = 0; r < rounds && !failed; ++r) {
        auto request = prepare(c);
        const auto start = BenchClock::now();
        if (!send(c, request)) failed = true;
        mine.push_back(elapsed_ms(start));
      }
      latencies.add(mine);
    });
  }
  for (auto& t : threads) t.join();
  return !failed;
}

// A row's timed loop: one `run_clients` per iteration, each request counted
// as `items_per_request` items, then the reply times' counters. False (the row
// skipped with what `failure()` tells) when a send failed.
template <typename Prepare, typename Send, typename Failure>
bool measure_clients(benchmark::State& state, int clients, int rounds, const Prepare& prepare,
                     const Send& send, std::int64_t items_per_request, const Failure& failure) {
  Latencies latencies;
  for (auto _ : state) {
    if (!run_clients(clients, rounds, prepare, send, latencies)) {
      state.SkipWithError(std::string(failure()).c_str());
      return false;
    }
  }
  state.SetItemsProcessed(state.iterations() * clients * rounds * items_per_request);
  latencies.set_counters(state);
  return true;
}

}  // namespace hub_core::bench
