// Tills writing to the branch's LAN hub (the LAN server of lan_bench_server.hpp,
// its journal FULL-synchronous on disk), each client on its own kept-alive
// connection, waiting for its reply before it sends again; p50/p99 of the
// reply times as counters.
// - Actions over TLS: batches of 50 new actions from 1, 8 and 32 devices at
//   once, beside the same batches handed to append_actions directly from as
//   many threads (what the route costs on top of the store).
// - Live snapshots over TLS: PUT of a 100 KB snapshot from 32 tills at once.
// - Through the bridge: a POST of one action to /branch-hub/v1/ of a second
//   hub PC's bridge (plain HTTP on loopback, as the local API serves it),
//   forwarded to the LAN hub over its pooled connections or over a new TLS
//   connection per forward, beside the same POST straight to /lan/v1/; at 1, 8
//   and 64 clients.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_actions.hpp"
#include "bench/bench_clients.hpp"
#include "bench/bench_folder.hpp"
#include "bench/bench_live.hpp"
#include "bench/lan_bench_server.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/bridge.hpp"
#include "hub-core/lan/bridge_cache.hpp"
#include "hub-core/lan/bridge_routes.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"

namespace {

using namespace hub_core;
using bench::Connection;
using bench::device_id;
using bench::device_token;
using bench::lan_hub;
using bench::Latencies;

constexpr std::string_view kBridgeHubId = "11111111-1111-4111-8111-111111111111";

// Every row posts new actions: ids and each device's sequences go on across
// the rows of a run.
std::atomic<std::int64_t> next_action{1};
std::array<std::atomic<std::int64_t>, bench::kLanDevices> next_sequence{};

std::int64_t take_sequence(int device) {
  return next_sequence[static_cast<std::size_t>(device)].fetch_add(1) + 1;
}

std::vector<lan::QueuedAction> new_actions(int device, int count) {
  std::vector<lan::QueuedAction> actions;
  for (int i = 0; i < count; ++i)
    actions.push_back(bench::queued(next_action++, device_id(device), take_sequence(device)));
  return actions;
}

std::string batch_body(int device, int count) {
  json::Array actions;
  for (auto& action : new_actions(device, count)) actions.push_back(std::move(action.body));
  json::Object body;
  body.insert_or_assign("actions", json::Value(std::move(actions)));
  return json::json_value_to_text(json::Value(std::move(body)));
}

std::string actions_path(std::string_view prefix, int device) {
  return std::string(prefix) + "devices/" + device_id(device) + "/actions";
}

bool lan_ready(benchmark::State& state) {
  if (lan_hub().error().empty()) return true;
  state.SkipWithError(lan_hub().error().c_str());
  return false;
}

// One kept-alive connection per client; plain when `ctx` is none.
std::vector<std::unique_ptr<Connection>> connect_clients(int clients, SSL_CTX* ctx, unsigned short port) {
  std::vector<std::unique_ptr<Connection>> connections;
  for (int c = 0; c < clients; ++c) {
    // Connections of the previous rows may still hold permits for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto connection = std::make_unique<Connection>(ctx, port, lan_hub().host());
      if (connection->ok()) {
        connections.push_back(std::move(connection));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (connections.size() != static_cast<std::size_t>(clients)) connections.clear();
  return connections;
}

constexpr int kBatch = 50;
constexpr int kBatchesPerDevice = 4;

void device_rows(benchmark::internal::Benchmark* b) {
  b->ArgName("devices")->Arg(1)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_LanActionBatches(benchmark::State& state) {
  if (!lan_ready(state)) return;
  const int devices = static_cast<int>(state.range(0));
  const auto ctx = bench::client_context(lan_hub().root_pem());
  auto connections = connect_clients(devices, ctx.get(), lan_hub().port());
  if (connections.empty()) {
    state.SkipWithError("could not open the connections");
    return;
  }
  const std::string till = bench::action_till_id();
  const auto prepare = [&](int d) {
    return bench::device_request("POST", actions_path("/lan/v1/", d), d, till, batch_body(d, kBatch));
  };
  const auto send = [&](int d, const std::string& request) { return connections[d]->exchange_ok(request); };
  if (bench::measure_clients(state, devices, kBatchesPerDevice, prepare, send, kBatch, [&] {
        return "a batch was not accepted: " + bench::first_failure(connections);
      }))
    state.SetLabel("actions/s");
}
BENCHMARK(BM_LanActionBatches)->Apply(device_rows);

void BM_AppendActionBatchesAlone(benchmark::State& state) {
  if (!lan_ready(state)) return;
  const int devices = static_cast<int>(state.range(0));
  const auto prepare = [](int d) { return new_actions(d, kBatch); };
  const auto send = [](int d, const std::vector<lan::QueuedAction>& actions) {
    auto outcome = lan::append_actions(lan_hub().journal(), device_id(d), device_token(d), actions);
    return outcome && outcome->inserted == actions.size();
  };
  if (bench::measure_clients(state, devices, kBatchesPerDevice, prepare, send, kBatch,
                             [] { return "a batch was not stored"; }))
    state.SetLabel("actions/s");
}
BENCHMARK(BM_AppendActionBatchesAlone)->Apply(device_rows);

void BM_LanPutLive(benchmark::State& state) {
  if (!lan_ready(state)) return;
  const int tills = static_cast<int>(state.range(0));
  const auto ctx = bench::client_context(lan_hub().root_pem());
  auto connections = connect_clients(tills, ctx.get(), lan_hub().port());
  if (connections.empty()) {
    state.SkipWithError("could not open the connections");
    return;
  }
  // 50 open orders of 8 kitchen lines, captured now.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<std::string> requests;
  for (int t = 0; t < tills; ++t) {
    const std::string body = bench::live_body_of_size(t, 100 * 1000, 50, 8, now_ms);
    requests.push_back(bench::device_request("PUT", "/lan/v1/devices/" + device_id(t) + "/live", t,
                                             bench::live_till_id(t), body));
  }
  const auto prepare = [](int) { return 0; };
  const auto send = [&](int t, int) { return connections[t]->exchange_ok(requests[t]); };
  if (!bench::measure_clients(state, tills, 2, prepare, send, 1, [&] {
        return "a snapshot was not stored: " + bench::first_failure(connections);
      }))
    return;
  std::int64_t round_bytes = 0;
  for (const auto& request : requests) round_bytes += static_cast<std::int64_t>(request.size());
  state.SetBytesProcessed(state.iterations() * 2 * round_bytes);
  state.SetLabel("snapshots/s");
}
BENCHMARK(BM_LanPutLive)->ArgName("tills")->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// A second hub PC of the branch: paired, the LAN hub its assigned hub and
// remembered at its address, its bridge routes on 127.0.0.1 over plain HTTP.
// `keep_alive` false gives the bridge a client that keeps no connection past
// its forward. Made afresh for each row, so that no row inherits another's
// connections.
class BenchBridge {
 public:
  explicit BenchBridge(bool keep_alive) : folder_("bridge-bench") {
    auto sealer = std::make_shared<platform::KeyFileSecretSealer>(folder_.path() / "seal.key");
    auto link = cloud::new_cloud_link("http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                                                folder_.path() / "credential.bin", sealer));
    if (!link) {
      error_ = "cloud link";
      return;
    }
    auto cloud = std::move(*link);
    cloud->set_credential({std::string(kBridgeHubId), "hub-token", std::string(bench::kBusiness),
                           std::string(bench::kBranch), "Counter Two", ""});
    cloud->apply_assignment({std::string(bench::kBranch), std::string(bench::kLanHubId), std::nullopt, 1});
    auto dns_sd = std::make_shared<testing::FakeDnsSd>();
    dns_sd->set_allow_loopback_candidates(true);
    lan::BridgeConfig config;
    config.test_root_ca_pem = lan_hub().root_pem();
    config.dns_sd = dns_sd;
    if (!keep_alive) config.keep_alive_idle = std::chrono::milliseconds(0);
    bridge_ = lan::new_branch_bridge(std::move(config), cloud, nullptr, folder_.path(), rig_.pool(),
                                     system_clock());
    lan::save_verified_hub_cache(*bridge_,
                                 {cloud->origin(), std::string(bench::kBusiness), std::string(bench::kBranch),
                                  std::string(bench::kLanHubId)},
                                 {boost::asio::ip::address_v4::loopback(), lan_hub().port()});

    auto bound = net::HttpServer::bind(rig_.executor(), {boost::asio::ip::address_v4::loopback(), 0});
    if (!bound) {
      error_ = net::describe(bound.error());
      return;
    }
    port_ = bound->local_endpoint().port();
    rig_.serve(std::move(*bound), lan::bridge_router(bridge_).into_handler());
  }
  ~BenchBridge() {
    rig_.stop();
    // The client's sockets go while their io_context still exists.
    bridge_.reset();
  }
  BenchBridge(const BenchBridge&) = delete;
  BenchBridge& operator=(const BenchBridge&) = delete;

  unsigned short port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  bench::BenchFolder folder_;
  bench::ServerRig rig_;
  std::shared_ptr<lan::BranchBridge> bridge_;
  unsigned short port_ = 0;
  std::string error_;
};

enum class Path { Pooled, NewConnection, Straight };

constexpr int kPostsPerClient = 8;

void client_rows(benchmark::internal::Benchmark* b) {
  b->ArgName("clients")->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_ActionThroughBridge(benchmark::State& state, Path path) {
  if (!lan_ready(state)) return;
  const int clients = static_cast<int>(state.range(0));
  std::optional<BenchBridge> bridge;
  std::shared_ptr<SSL_CTX> ctx;
  unsigned short port = lan_hub().port();
  std::string_view prefix = "/lan/v1/";
  if (path == Path::Straight) {
    ctx = bench::client_context(lan_hub().root_pem());
  } else {
    bridge.emplace(path == Path::Pooled);
    if (!bridge->error().empty()) {
      state.SkipWithError(bridge->error().c_str());
      return;
    }
    port = bridge->port();
    prefix = "/branch-hub/v1/";
  }
  auto connections = connect_clients(clients, ctx.get(), port);
  if (connections.empty()) {
    state.SkipWithError("could not open the connections");
    return;
  }
  const std::string till = bench::action_till_id();
  const auto prepare = [&](int c) {
    return bench::device_request("POST", actions_path(prefix, c), c, till, batch_body(c, 1));
  };
  const auto send = [&](int c, const std::string& request) { return connections[c]->exchange_ok(request); };
  // The bridge's first forward finds and probes the hub.
  Latencies warm_up;
  if (!bench::run_clients(1, 1, prepare, send, warm_up)) {
    state.SkipWithError(("the first action was not accepted: " + bench::first_failure(connections)).c_str());
    return;
  }
  if (bench::measure_clients(state, clients, kPostsPerClient, prepare, send, 1, [&] {
        return "an action was not accepted: " + bench::first_failure(connections);
      }))
    state.SetLabel("posts/s");
}
BENCHMARK_CAPTURE(BM_ActionThroughBridge, pooled, Path::Pooled)->Apply(client_rows);
BENCHMARK_CAPTURE(BM_ActionThroughBridge, new_connection, Path::NewConnection)->Apply(client_rows);
BENCHMARK_CAPTURE(BM_ActionThroughBridge, straight_to_lan, Path::Straight)->Apply(client_rows);

}  // namespace
