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
// Those clients all come from 127.0.0.1 and stand for as many devices, so
// that hub has no per-address share. A second hub, with the LAN listener's
// own limits on two io threads that also serve the local API, meets one
// misbehaving device at a time beside a good till:
// - A silent peer: 127.0.0.2 holds 128 TCP connections that never shake
//   hands and opens each again the moment the hub closes it, while the till
//   posts a 10-action batch on a new TLS connection every 50 ms. Counters:
//   the share of the till's tries answered and the answered ones' p50/p99,
//   and how many of the peer's connections the hub closed.
// - Large bodies: 4 or 16 peers (127.0.0.2 ...) post 2 MiB batches as
//   unlisted devices back to back, each on its own kept-alive connection,
//   while the till posts 50-action batches on its own every 20 ms and the
//   local /health is asked every 20 ms. Counters: both p50/p99 and the
//   replies the peers got.
// Each beside the same till with no attack; 5 s per row.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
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
#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/lan/bridge/bridge_routes.hpp"
#include "hub-core/lan/server/action_routes.hpp"
#include "hub-core/lan/server/lan_server_settings.hpp"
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

// The hub of the device rows: the LAN listener's limits, two io threads
// shared with the local API.
bench::LanBenchServer& device_hub() {
  static const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  (void)ignored;
  static bench::LanBenchServer instance({.io_threads = 2,
                                         .local_api = true,
                                         .aged_actions = 0,
                                         .connections_per_peer = lan::kLanConnectionsPerPeer});
  return instance;
}

bool device_hub_ready(benchmark::State& state) {
  if (device_hub().error().empty()) return true;
  state.SkipWithError(device_hub().error().c_str());
  return false;
}

constexpr auto kScenario = std::chrono::seconds(5);

// A thread that runs `body` until the owner goes.
class Peer {
 public:
  template <typename Body>
  explicit Peer(Body body) : thread_([this, body] { body(stop_); }) {}
  ~Peer() {
    stop_ = true;
    thread_.join();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP connection from 127.0.0.`from_host` that never sends a byte; -1 when
// the connect failed. Its connect waits at most 200 ms.
int silent_socket(unsigned short port, int from_host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from_host));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the peers of a row got done: connections the hub closed, replies read.
std::atomic<std::int64_t> peer_events{0};

// Holds `count` silent connections, opening each again when the hub closes it.
void hold_silent_connections(const std::atomic<bool>& stop, unsigned short port, int from_host, int count) {
  std::vector<pollfd> polls(static_cast<std::size_t>(count), pollfd{-1, POLLIN, 0});
  while (!stop) {
    for (auto& p : polls) {
      if (p.fd < 0) p.fd = silent_socket(port, from_host);
    }
    ::poll(polls.data(), polls.size(), 20);
    for (auto& p : polls) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char byte;
      if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        ::close(p.fd);
        p.fd = -1;
        ++peer_events;
      }
    }
  }
  for (auto& p : polls) {
    if (p.fd >= 0) ::close(p.fd);
  }
}

constexpr int kTill = 0;

void BM_TillBesideSilentPeer(benchmark::State& state) {
  if (!device_hub_ready(state)) return;
  auto& hub = device_hub();
  std::optional<Peer> peer;
  if (state.range(0) != 0) {
    peer.emplace(
        [port = hub.port()](const std::atomic<bool>& stop) { hold_silent_connections(stop, port, 2, 128); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  peer_events = 0;
  const auto ctx = bench::client_context(hub.root_pem());
  const std::string till = bench::action_till_id();
  std::vector<double> answered_ms;
  int tries = 0;
  for (auto _ : state) {
    const auto end = bench::BenchClock::now() + kScenario;
    while (bench::BenchClock::now() < end) {
      const std::string request =
          bench::device_request("POST", actions_path("/lan/v1/", kTill), kTill, till, batch_body(kTill, 10));
      const auto start = bench::BenchClock::now();
      Connection connection(ctx.get(), hub.port(), hub.host());
      ++tries;
      if (connection.ok() && connection.exchange_ok(request)) answered_ms.push_back(bench::elapsed_ms(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  state.counters["closed_by_hub"] = static_cast<double>(peer_events.load());
  state.counters["tries"] = tries;
  state.counters["answered_share"] = tries == 0 ? 0.0 : static_cast<double>(answered_ms.size()) / tries;
  state.counters["p50_ms"] = bench::percentile_ms(answered_ms, 0.50);
  state.counters["p99_ms"] = bench::percentile_ms(answered_ms, 0.99);
}
BENCHMARK(BM_TillBesideSilentPeer)->ArgName("attack")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

// 50 actions of an unlisted device, padded with sale lines to just under 2 MiB.
std::string large_unlisted_batch(int device) {
  const auto padded = [&](int lines) {
    json::Array actions;
    for (int a = 0; a < 50; ++a) {
      auto body = bench::action_body(bench::uuid(next_action++, 0xbad), device_id(device), a + 1);
      auto& payload = body.as_object().find("payload")->as_object();
      json::Array& list = payload.find("lines")->as_array();
      const json::Value line = list.front();
      for (int i = 3; i < lines; ++i) list.push_back(line);
      actions.push_back(std::move(body));
    }
    json::Object batch;
    batch.insert_or_assign("actions", json::Value(std::move(actions)));
    return json::json_value_to_text(json::Value(std::move(batch)));
  };
  const std::size_t at_3 = padded(3).size();
  const std::size_t per_line = (padded(13).size() - at_3) / 10;
  const auto lines = static_cast<int>(3 + (lan::kMaxActionBodyBytes - 4096 - at_3) / per_line);
  return padded(lines);
}

// Posts `request` back to back on a kept-alive connection from 127.0.0.`from_host`.
void post_back_to_back(const std::atomic<bool>& stop, unsigned short port, int from_host,
                       const std::string& request) {
  const auto ctx = bench::client_context(device_hub().root_pem());
  std::optional<Connection> connection;
  while (!stop) {
    if (!connection || !connection->ok()) connection.emplace(ctx.get(), port, device_hub().host(), from_host);
    if (!connection->ok()) continue;
    if (!connection->send(request) || !connection->read_reply()) {
      connection.reset();
    } else {
      ++peer_events;
    }
  }
}

void BM_TillBesideLargeBodies(benchmark::State& state) {
  if (!device_hub_ready(state)) return;
  auto& hub = device_hub();
  const int peers = static_cast<int>(state.range(0));
  peer_events = 0;
  std::vector<std::string> bodies;
  std::vector<std::unique_ptr<Peer>> attackers;
  for (int p = 0; p < peers; ++p) {
    const int device = bench::kLanDevices + 100 + p;  // not in the allowlist
    bodies.push_back(bench::device_request("POST", actions_path("/lan/v1/", device), device,
                                           bench::action_till_id(), large_unlisted_batch(device)));
  }
  for (int p = 0; p < peers; ++p) {
    attackers.push_back(std::make_unique<Peer>(
        [port = hub.port(), p, &request = bodies[static_cast<std::size_t>(p)]](
            const std::atomic<bool>& stop) { post_back_to_back(stop, port, 2 + p, request); }));
  }
  if (peers != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto ctx = bench::client_context(hub.root_pem());
  Connection till_connection(ctx.get(), hub.port(), hub.host());
  Connection health_connection(nullptr, hub.local_port());
  if (!till_connection.ok() || !health_connection.ok()) {
    state.SkipWithError("could not open the connections");
    return;
  }
  const std::string till = bench::action_till_id();
  const std::string health =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(bench::kTillOrigin) + "\r\n\r\n";
  std::vector<double> till_ms;
  std::vector<double> health_ms;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    const auto end = bench::BenchClock::now() + kScenario;
    std::thread health_probe([&] {
      while (bench::BenchClock::now() < end && !failed) {
        const auto start = bench::BenchClock::now();
        if (!health_connection.exchange_ok(health)) failed = true;
        health_ms.push_back(bench::elapsed_ms(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    while (bench::BenchClock::now() < end && !failed) {
      const std::string request = bench::device_request("POST", actions_path("/lan/v1/", kTill), kTill, till,
                                                        batch_body(kTill, kBatch));
      const auto start = bench::BenchClock::now();
      if (!till_connection.exchange_ok(request)) failed = true;
      till_ms.push_back(bench::elapsed_ms(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    health_probe.join();
  }
  attackers.clear();
  state.counters["peer_replies"] = static_cast<double>(peer_events.load());
  if (failed) {
    state.SkipWithError(("the till or the health was not answered: " + till_connection.failure() + " " +
                         health_connection.failure())
                            .c_str());
    return;
  }
  state.counters["till_posts"] = static_cast<double>(till_ms.size());
  state.counters["till_p50_ms"] = bench::percentile_ms(till_ms, 0.50);
  state.counters["till_p99_ms"] = bench::percentile_ms(till_ms, 0.99);
  state.counters["health_p50_ms"] = bench::percentile_ms(health_ms, 0.50);
  state.counters["health_p99_ms"] = bench::percentile_ms(health_ms, 0.99);
}
BENCHMARK(BM_TillBesideLargeBodies)->ArgName("peers")->Arg(0)->Arg(4)->Arg(16)->Iterations(1)->UseRealTime();

}  // namespace
