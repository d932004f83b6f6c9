// The LAN action journal on disk: what a till's post costs in append_actions
// (batches of 1, 10 and 50 new actions, and a batch posted again), and what
// the relay's read of 10 devices × 50 actions costs, on a fresh lan.db and on
// one aged to 1,000,000 actions; beside them the disk's own rate of
// single-row FULL-synchronous commits, since an append is one commit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_actions.hpp"
#include "bench/bench_folder.hpp"
#include "bench/full_sync_table.hpp"
#include "hub-core/cloud/secret.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/store/connection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hub_core;
using namespace hub_core::lan;
using bench::action_body;
using bench::BenchFolder;
using bench::device_id;
using bench::device_token;
using bench::queued;
using bench::uuid;

constexpr std::int64_t start_ms = 1'760'000'000'000;
constexpr int aged_devices = 40;
constexpr std::int64_t day_ms = 86'400'000;

// Writes `rows` actions of the last 120 days spread over 40 devices, all
// settled but the last 1,000, and bodies cleared where the retention has
// passed, as a journal that ran that long looks; plus the devices' tokens.
void age(const fs::path& path, const platform::SecretSealer& sealer, std::int64_t rows) {
  auto db = store::open_store(path).value();
  auto tx = db.begin(store::TransactionMode::Immediate).value();
  auto token = db.prepare("INSERT INTO device_tokens VALUES (?1, ?2, ?3, ?4, ?4)").value();
  for (int d = 0; d < aged_devices; ++d) {
    const auto sealed = cloud::seal_secret(sealer, cloud::secret_bytes_of(device_token(d))).value();
    token.reset();
    (void)token.bind_all(device_id(d), sha256_digest(device_token(d)));
    (void)token.bind_blob(3, sealed);
    (void)token.bind(4, start_ms);
    (void)token.execute();
  }
  auto insert = db.prepare(
                      "INSERT INTO actions (id, device_id, till_id, assignment_version, sequence, "
                      "action_type, fingerprint, token_hash, state, body, outcome, error_code, received_ms, "
                      "updated_ms, outcome_ms) VALUES (?1, ?2, ?3, 3, ?4, 'sale.create', ?5, ?6, ?7, ?8, ?9, "
                      "NULL, ?10, ?10, ?11)")
                    .value();
  const std::string till = bench::action_till_id();
  for (std::int64_t i = 0; i < rows; ++i) {
    const int d = static_cast<int>(i % aged_devices);
    const std::int64_t sequence = i / aged_devices + 1;
    const std::string id = uuid(i, 0xa6ed);
    const std::int64_t at = start_ms - 120 * day_ms + i * (120 * day_ms / rows);
    const bool waiting = i >= rows - 2000;
    const bool pruned = !waiting && start_ms - at > default_retention_ms;
    std::optional<std::string> body;
    if (!pruned) body = json::json_value_to_text(action_body(id, device_id(d), sequence));
    insert.reset();
    (void)insert.bind_all(id, device_id(d), till, sequence, sha256_digest(id), sha256_digest(device_token(d)),
                          waiting ? "on_hub" : "relayed", body,
                          waiting || pruned ? std::optional<std::string>() : std::optional<std::string>("{}"),
                          at,
                          waiting ? std::optional<std::int64_t>() : std::optional<std::int64_t>(at + 500));
    (void)insert.execute();
  }
  (void)tx.commit();
}

struct Setup {
  BenchFolder folder{"lan-bench"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(start_ms);
  std::shared_ptr<platform::KeyFileSecretSealer> sealer =
      std::make_shared<platform::KeyFileSecretSealer>(folder.path() / "seal.key");
  std::optional<ActionJournal> journal;

  explicit Setup(std::int64_t aged_rows) {
    const fs::path path = folder.path() / "lan.db";
    journal.emplace(open_action_journal_with(path, clock, default_retention_ms, sealer).value());
    if (aged_rows > 0) age(path, *sealer, aged_rows);
    std::vector<AllowedDevice> devices;
    for (int d = 0; d <= aged_devices; ++d) {
      devices.push_back({device_id(d), sha256_digest(device_token(d)), AllowedDeviceKind::Till});
    }
    (void)sync_allowed_devices(*journal, devices);
  }
};

// Building the aged file takes most of a minute: once per run.
Setup& aged_setup() {
  static Setup setup(1'000'000);
  return setup;
}

Setup& setup_for(benchmark::State& state, std::optional<Setup>& fresh) {
  if (state.range(1) > 0) return aged_setup();
  fresh.emplace(0);
  return *fresh;
}

// The device that posts in the timed loops, with its own sequences.
constexpr int posting_device = aged_devices;
std::int64_t next_action = 10'000'000;

void BM_AppendNewActions(benchmark::State& state) {
  std::optional<Setup> fresh;
  Setup& setup = setup_for(state, fresh);
  const auto batch = static_cast<int>(state.range(0));
  const std::string device = device_id(posting_device);
  const std::string token = device_token(posting_device);
  for (auto _ : state) {
    std::vector<QueuedAction> actions;
    for (int i = 0; i < batch; ++i, ++next_action)
      actions.push_back(queued(next_action, device, next_action));
    setup.clock->advance_ms(1);
    auto outcome = append_actions(*setup.journal, device, token, actions);
    if (!outcome || outcome->inserted != static_cast<std::uint64_t>(batch)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetLabel("actions/s");
}
BENCHMARK(BM_AppendNewActions)
    ->ArgsProduct({{1, 10, 50}, {0, 1'000'000}})
    ->ArgNames({"batch", "aged_rows"})
    ->UseRealTime();

// A till that did not get its reply posts the same 50 again: nothing new.
void BM_AppendRepeatedBatch(benchmark::State& state) {
  std::optional<Setup> fresh;
  Setup& setup = setup_for(state, fresh);
  const std::string device = device_id(posting_device);
  const std::string token = device_token(posting_device);
  std::vector<QueuedAction> actions;
  for (int i = 0; i < 50; ++i, ++next_action) actions.push_back(queued(next_action, device, next_action));
  if (!append_actions(*setup.journal, device, token, actions)) {
    state.SkipWithError("first append failed");
    return;
  }
  for (auto _ : state) {
    // A later time, as in real use: last_seen_ms then really changes and
    // the repeat costs its commit.
    setup.clock->advance_ms(1);
    auto outcome = append_actions(*setup.journal, device, token, actions);
    if (!outcome || outcome->inserted != 0 || outcome->accepted.size() != 50) {
      state.SkipWithError("repeat was not accepted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 50);
  state.SetLabel("actions/s");
}
BENCHMARK(BM_AppendRepeatedBatch)
    ->ArgsProduct({{50}, {0, 1'000'000}})
    ->ArgNames({"batch", "aged_rows"})
    ->UseRealTime();

// The relay's read on the aged file: 10 of the 40 devices with waiting actions,
// 50 each, tokens unsealed.
void BM_LoadRelayBatches(benchmark::State& state) {
  Setup& setup = aged_setup();
  for (auto _ : state) {
    auto batches = load_relay_batches(*setup.journal, 10, 50);
    if (!batches || batches->size() != 10 || batches->front().ids.size() != 50) {
      state.SkipWithError("unexpected batches");
      break;
    }
    benchmark::DoNotOptimize(batches->data());
  }
  state.SetItemsProcessed(state.iterations() * 10);
  state.SetLabel("batches/s");
}
BENCHMARK(BM_LoadRelayBatches)->UseRealTime();

// The ceiling: one single-row FULL-synchronous commit in WAL mode.
void BM_FullSyncCommit(benchmark::State& state) {
  BenchFolder folder{"lan-bench"};
  bench::FullSyncTable table(folder.path());
  for (auto _ : state) {
    if (!table.commit_row()) {
      state.SkipWithError("commit failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("commits/s");
}
BENCHMARK(BM_FullSyncCommit)->UseRealTime();

}  // namespace
