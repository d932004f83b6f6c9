#include <benchmark/benchmark.h>

#include "hub-core/util/time_text.hpp"

// Every job row in a list reply formats two timestamps.
static void BM_FormatUtcMs(benchmark::State& state) {
  std::int64_t ms = 1'700'000'000'123;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hub_core::format_utc_ms(ms));
    ms += 86'400'001;
  }
}
BENCHMARK(BM_FormatUtcMs);
