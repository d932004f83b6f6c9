// The live store as a till's PUT and the branch live view feel it: the
// check and the store of a 512 KiB snapshot (one FULL-synchronous commit),
// and the read of a branch of 50 tills with 50 open orders each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "bench/bench_folder.hpp"
#include "bench/bench_live.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/store/live_store.hpp"

namespace {

using namespace hub_core;
using namespace hub_core::lan;

constexpr std::int64_t now_ms = 1'718'000'000'000;

// 256 orders of 8 lines, the notes sized so that the body is 512 KiB.
std::string big_body() {
  return bench::live_body_of_size(0, 512 * 1024, 256, 8, now_ms);
}

LiveStoreHandle open_store(const bench::BenchFolder& folder) {
  auto store = open_live_store(folder.path() / "live.db", std::make_shared<ManualClock>(now_ms));
  return store ? *store : nullptr;
}

void BM_ParseAndStoreBigSnapshot(benchmark::State& state) {
  bench::BenchFolder folder("live-bench");
  LiveStoreHandle store = open_store(folder);
  const std::string text = big_body();
  const auto body = json::parse_json(text);
  if (!store || !body) {
    state.SkipWithError("cannot set up the store or the body");
    return;
  }
  const std::string till = bench::live_till_id(0);
  for (auto _ : state) {
    auto snapshot = parse_till_snapshot(*body, till);
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    auto stored = store_till_snapshot(*store, "device-1", std::move(*snapshot));
    if (!stored) {
      state.SkipWithError(live_store_error_code(stored.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(stored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["body_kib"] = static_cast<double>(text.size()) / 1024;
}
BENCHMARK(BM_ParseAndStoreBigSnapshot)->Unit(benchmark::kMillisecond);

void BM_LoadBranchOf50Tills(benchmark::State& state) {
  bench::BenchFolder folder("live-bench");
  LiveStoreHandle store = open_store(folder);
  if (!store) {
    state.SkipWithError("cannot open the store");
    return;
  }
  for (std::uint64_t till = 0; till < 50; ++till) {
    auto body = json::parse_json(bench::live_body_text(till, 50, 2, 20, now_ms));
    if (!body) {
      state.SkipWithError("a till's body does not parse");
      return;
    }
    auto snapshot = parse_till_snapshot(*body, bench::live_till_id(till));
    if (!snapshot || !store_till_snapshot(*store, fmt::format("device-{}", till), std::move(*snapshot))) {
      state.SkipWithError("cannot store the branch");
      return;
    }
  }
  for (auto _ : state) {
    auto view = load_live_snapshots(*store);
    if (!view || view->tills.size() != 50) {
      state.SkipWithError("the view lost tills");
      return;
    }
    benchmark::DoNotOptimize(view);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 50 * 50));
}
BENCHMARK(BM_LoadBranchOf50Tills)->Unit(benchmark::kMillisecond);

}  // namespace
