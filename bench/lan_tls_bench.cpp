// The LAN listener as the branch's tills meet it, on 127.0.0.1 with the LAN
// server settings and a P-256 certificate from a test authority (leaf and
// intermediate, served by the resolver): full TLS handshakes per second with
// TLS 1.3 and TLS 1.2 (ECDHE on P-256, no resumption), and GET
// /lan/v1/health requests per second over 128 keep-alive connections at once
// (4 client threads of 32, one request in flight on each), also with a
// million settled actions in lan.db. Beside it nginx
// serving the same reply with the same certificate, when an nginx binary is
// installed; its rows are skipped otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_nginx.hpp"
#include "bench/lan_bench_server.hpp"

namespace {

using namespace hub_core;
using bench::BenchNginx;
using bench::Connection;

constexpr int kConnections = 128;
constexpr int kClientThreads = 4;

bench::LanBenchServer& hub() {
  return bench::lan_hub();
}

// The same hub with a million settled actions in its lan.db.
bench::LanBenchServer& aged_hub() {
  static bench::LanBenchServer instance(
      {.io_threads = 4, .local_api = false, .aged_actions = 1'000'000, .connections_per_peer = 0});
  return instance;
}

const std::string& health_request() {
  static const std::string request = "GET /lan/v1/health HTTP/1.1\r\nHost: " + hub().host() + "\r\n\r\n";
  return request;
}

std::shared_ptr<SSL_CTX> client_context(int version) {
  return bench::client_context(hub().root_pem(), version);
}

enum class Server { Hub, HubAged, Nginx };

BenchNginx& nginx() {
  static BenchNginx instance([] {
    // The hub's own reply, so that both send the same bytes.
    auto ctx = client_context(0);
    Connection probe(ctx.get(), hub().port(), hub().host());
    std::optional<bench::BenchReply> reply;
    if (probe.ok() && probe.send(health_request())) reply = probe.read_reply();
    return bench::NginxSite{.path = "/lan/v1/health",
                            .body = reply ? reply->body : "{}",
                            .workers = 4,
                            .cert_pem = hub().chain_pem(),
                            .key_pem = hub().key_pem()};
  }());
  return instance;
}

std::optional<unsigned short> target(benchmark::State& state, Server server) {
  if (!hub().error().empty()) {
    state.SkipWithError(hub().error().c_str());
    return std::nullopt;
  }
  if (server == Server::Hub) return hub().port();
  if (server == Server::HubAged) {
    if (!aged_hub().error().empty()) {
      state.SkipWithError(aged_hub().error().c_str());
      return std::nullopt;
    }
    return aged_hub().port();
  }
  if (!nginx().error().empty()) {
    state.SkipWithError(nginx().error().c_str());
    return std::nullopt;
  }
  return nginx().port();
}

void BM_LanHandshake(benchmark::State& state, Server server, int version) {
  auto port = target(state, server);
  if (!port) return;
  const auto ctx = client_context(version);
  for (auto _ : state) {
    Connection connection(ctx.get(), *port, hub().host());
    if (!connection.ok() || connection.version() != version) {
      state.SkipWithError("the handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each of the 4 threads keeps 32 connections and sends one request on each
// before it reads the 32 replies.
void BM_LanHealth128(benchmark::State& state, Server server) {
  auto port = target(state, server);
  if (!port) return;
  // Each hub has a test authority of its own.
  const auto ctx =
      bench::client_context(server == Server::HubAged ? aged_hub().root_pem() : hub().root_pem(), 0);
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kConnections / kClientThreads; ++i) {
    // Connections of the previous rows may still hold permits for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto connection = std::make_unique<Connection>(ctx.get(), *port, hub().host());
      if (connection->ok()) {
        connections.push_back(std::move(connection));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (connections.size() != kConnections / kClientThreads) {
    state.SkipWithError("could not open the connections");
    return;
  }
  for (auto _ : state) {
    for (auto& c : connections) {
      if (!c->send(health_request())) {
        state.SkipWithError("a request could not be sent");
        return;
      }
    }
    for (auto& c : connections) {
      const auto reply = c->read_reply();
      if (!reply || reply->status != 200) {
        state.SkipWithError("the server did not answer 200");
        return;
      }
    }
  }
  state.counters["requests_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * connections.size()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_LanHandshake, hub_tls13, Server::Hub, TLS1_3_VERSION)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHandshake, hub_tls12, Server::Hub, TLS1_2_VERSION)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHandshake, nginx_tls13, Server::Nginx, TLS1_3_VERSION)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHandshake, nginx_tls12, Server::Nginx, TLS1_2_VERSION)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHealth128, hub, Server::Hub)->Threads(kClientThreads)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHealth128, hub_aged_1m, Server::HubAged)->Threads(kClientThreads)->UseRealTime();
BENCHMARK_CAPTURE(BM_LanHealth128, nginx, Server::Nginx)->Threads(kClientThreads)->UseRealTime();

}  // namespace
