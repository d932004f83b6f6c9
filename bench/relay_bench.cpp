// The relay end to end: 500 waiting actions with sealed device tokens on a
// lan.db on disk, carried by relay passes to a loopback fake cloud that
// answers "applied" for every one, until nothing waits. Actions settled per
// second for 1 device (ten passes of 50) and 10 devices (one pass of 10 × 50),
// and the time of one such drain split into the journal read (of which the
// unsealing of the device tokens), the JSON (batch objects, request text, the
// reply read and mapped), the HTTP exchange and the write-back commit. The
// unsealing is timed apart, one token per device and pass, and is also part
// of the read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_actions.hpp"
#include "bench/bench_folder.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/cloud/relay_request.hpp"
#include "hub-core/cloud/secret.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/relay/relay_batch.hpp"
#include "hub-core/lan/relay/relay_loop.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/store/queued_action.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"

namespace {

using namespace hub_core;
using namespace hub_core::lan;
using bench::BenchFolder;
using bench::device_id;
using bench::device_token;
using Steady = std::chrono::steady_clock;

constexpr int kPending = 500;
const cloud::Credential kPaired{"5d3c1f2e-8a7b-4c6d-9e0f-1a2b3c4d5e6f",
                                "bench-hub-token",
                                "biz-1",
                                "br-1",
                                "Front",
                                "2026-12-01T10:00:00.000Z"};

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A paired hub's relay inputs over a fresh lan.db and a fake cloud.
class RelayRig {
 public:
  explicit RelayRig(int devices) : folder_("relay-bench"), devices_(devices) {
    sealer_ = std::make_shared<platform::KeyFileSecretSealer>(folder_.path() / "seal.key");
    journal_ = std::make_shared<ActionJournal>(
        open_action_journal_with(folder_.path() / "lan.db", system_clock(), default_retention_ms, sealer_)
            .value());
    std::vector<AllowedDevice> allowed;
    for (int d = 0; d < devices; ++d)
      allowed.push_back({device_id(d), sha256_digest(device_token(d)), AllowedDeviceKind::Till});
    if (!sync_allowed_devices(*journal_, allowed)) throw std::runtime_error("allowlist failed");
    auto store =
        std::make_shared<cloud::FileCredentialStore>(cloud::credential_file_path(folder_.path()), sealer_);
    link_ = cloud::new_cloud_link(cloud_.origin(), store).value();
    link_->set_credential(kPaired);
  }

  // Another 500 waiting actions, spread over the devices, and the cloud's
  // verdict on all of them.
  void fill() {
    const int per_device = kPending / devices_;
    json::Array results;
    for (int d = 0; d < devices_; ++d) {
      std::vector<QueuedAction> actions;
      json::Array entries;
      for (int k = 0; k < per_device; ++k) {
        ++sequence_;
        actions.push_back(bench::queued(sequence_, device_id(d), sequence_));
        const std::string& id = actions.back().id;
        entries.emplace_back(json::Object::from_entries({{"actionId", id}, {"status", "applied"}}));
      }
      if (!append_actions(*journal_, device_id(d), device_token(d), actions))
        throw std::runtime_error("append failed");
      results.emplace_back(json::Object::from_entries({
          {"deviceId", device_id(d)},
          {"ok", true},
          {"result", json::Object::from_entries({{"results", std::move(entries)}})},
      }));
    }
    std::string reply;
    json::write_json_value(reply, json::Object::from_entries({{"results", std::move(results)}}));
    cloud_.set_reply(cloud::relay_actions_path(kPaired.hub_id), {.status = 200, .body = std::move(reply)});
  }

  RelayTask task() {
    return RelayTask{.backoff = {},
                     .interval = std::chrono::seconds(5),
                     .device_limit = 10,
                     .action_limit = 50,
                     .cloud = link_,
                     .journal = journal_,
                     .status = std::make_shared<RelayStatus>(),
                     .wake = std::make_shared<runtime::Notify>(),
                     .shutdown = shutdown_.subscribe(),
                     .pool = &rig_.pool(),
                     .clock = system_clock()};
  }

  testing::AsyncRig& rig() { return rig_; }
  ActionJournal& journal() { return *journal_; }
  cloud::CloudLink& link() { return *link_; }
  const platform::SecretSealer& sealer() const { return *sealer_; }

 private:
  BenchFolder folder_;
  int devices_;
  std::int64_t sequence_ = 0;
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_;
  ActionJournalHandle journal_;
  testing::FakeHttpServer cloud_;
  std::shared_ptr<cloud::CloudLink> link_;
  runtime::ShutdownSender shutdown_{false};
  testing::AsyncRig rig_{2, 4};
};

// Passes of the relay task itself until nothing waits.
void BM_RelayDrain(benchmark::State& state) {
  RelayRig rig(static_cast<int>(state.range(0)));
  const RelayTask task = rig.task();
  std::int64_t settled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.fill();
    state.ResumeTiming();
    for (;;) {
      const auto pass = rig.rig().run(run_relay_pass(task));
      if (!pass) {
        state.SkipWithError("relay pass failed");
        return;
      }
      if (pass->sent == 0) break;
      settled += static_cast<std::int64_t>(pass->settled());
    }
  }
  state.SetItemsProcessed(settled);
  state.SetLabel("actions settled/s");
}
BENCHMARK(BM_RelayDrain)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps as a pass, each timed on its own; milliseconds per 500 actions.
void BM_RelayDrainSplit(benchmark::State& state) {
  RelayRig rig(static_cast<int>(state.range(0)));
  const auto sealed = cloud::seal_secret(rig.sealer(), cloud::secret_bytes_of(device_token(0))).value();
  double read_ms = 0, unseal_ms = 0, json_ms = 0, http_ms = 0, commit_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.fill();
    state.ResumeTiming();
    for (;;) {
      auto start = Steady::now();
      auto batches = load_relay_batches(rig.journal(), 10, 50).value();
      read_ms += ms_since(start);
      if (batches.empty()) break;

      start = Steady::now();
      for (std::size_t i = 0; i < batches.size(); ++i)
        benchmark::DoNotOptimize(cloud::unseal_secret(rig.sealer(), sealed));
      unseal_ms += ms_since(start);

      start = Steady::now();
      json::Array objects;
      for (const auto& batch : batches) objects.push_back(build_relay_batch(batch));
      net::HttpRequest request;
      request.method = "POST";
      request.url = rig.link().cloud_url(cloud::relay_actions_path(kPaired.hub_id));
      request.headers = {{"x-hub-token", kPaired.hub_token},
                         {"origin", rig.link().origin()},
                         {"content-type", "application/json"}};
      json::write_json_value(request.body, json::Object::from_entries({{"batches", std::move(objects)},
                                                                       {"businessId", kPaired.business_id}}));
      json_ms += ms_since(start);

      start = Steady::now();
      auto reply = rig.rig().run(rig.link().client()->send(std::move(request)));
      http_ms += ms_since(start);
      if (!reply || reply->status != 200) {
        state.SkipWithError("exchange failed");
        return;
      }

      start = Steady::now();
      auto outcomes = parse_relay_results(json::parse_json(reply->body).value(), batches);
      json_ms += ms_since(start);

      start = Steady::now();
      if (!record_relay_outcomes(rig.journal(), outcomes)) {
        state.SkipWithError("write-back failed");
        return;
      }
      commit_ms += ms_since(start);
    }
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["read_ms"] = benchmark::Counter(read_ms, avg);
  state.counters["unseal_ms"] = benchmark::Counter(unseal_ms, avg);
  state.counters["json_ms"] = benchmark::Counter(json_ms, avg);
  state.counters["http_ms"] = benchmark::Counter(http_ms, avg);
  state.counters["commit_ms"] = benchmark::Counter(commit_ms, avg);
}
BENCHMARK(BM_RelayDrainSplit)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
