// The live store as a till's PUT and the branch live view feel it: the
// check and the store of a 512 KiB snapshot (one FULL-synchronous commit),
// and the read of a branch of 50 tills with 50 open orders each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "bench/bench_folder.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/live_store.hpp"
#include "hub-core/util/time_text.hpp"

namespace {

using namespace hub_core;
using namespace hub_core::lan;

constexpr std::int64_t now_ms = 1'718'000'000'000;

std::string uuid(std::uint64_t kind, std::uint64_t n) {
  return fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n);
}

// A till's body of `orders` orders with `lines` kitchen lines each, the
// notes of every line `notes` characters long.
std::string body_text(std::uint64_t till, int orders, int lines, std::size_t notes) {
  std::string text = fmt::format(R"({{"tillId":"{}","tillName":"Till {}","capturedAt":"{}","openOrders":[)",
                                 uuid(1, till), till, format_utc_ms(now_ms));
  for (int o = 0; o < orders; ++o) {
    if (o > 0) text += ',';
    text += fmt::format(
        R"({{"orderId":"{}","orderNumber":"A-{}","orderType":"dine_in","tableId":"{}","tableName":"Table {}",)"
        R"("sittingId":null,"status":"sent","totalPiastres":{},"lineCount":{},"revision":3,)"
        R"("updatedAt":"2024-06-10T06:13:20.123+03:00","kitchenLines":[)",
        uuid(2, till * 1000 + o), o, uuid(3, o), o, 12500 + o, lines);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += ',';
      text +=
          fmt::format(R"({{"lineId":"{}","name":"شاورما دجاج {}","quantity":2,"stationId":"{}","notes":"{}",)"
                      R"("sentAt":"2024-06-10T06:13:20Z","status":"fired"}})",
                      uuid(4, (till * 1000 + o) * 100 + l), l, uuid(5, 1), std::string(notes, 'n'));
    }
    text += "]}";
  }
  text += fmt::format(
      R"(],"openShift":{{"shiftId":"{}","openedAt":"2024-06-10T03:00:00Z","staffName":"Mona"}}}})",
      uuid(6, till));
  return text;
}

// 256 orders of 8 lines, the notes sized so that the body is 512 KiB.
std::string big_body() {
  constexpr std::size_t target = 512 * 1024;
  const std::size_t bare = body_text(0, 256, 8, 0).size();
  const std::size_t notes = bare < target ? std::min<std::size_t>((target - bare) / (256 * 8), 240) : 0;
  return body_text(0, 256, 8, notes);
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
  const std::string till = uuid(1, 0);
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
    auto body = json::parse_json(body_text(till, 50, 2, 20));
    if (!body) {
      state.SkipWithError("a till's body does not parse");
      return;
    }
    auto snapshot = parse_till_snapshot(*body, uuid(1, till));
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
