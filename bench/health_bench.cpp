// GET /health through the local API, as requests per second over one
// keep-alive connection and with a new connection per request (as the shell's
// client asks), side by side with nginx serving the same JSON as a static
// reply on loopback. The nginx rows are skipped when nginx is not installed
// (`TAVRO_SETUP_BENCH=1 bash scripts/setup` installs it). The keep-alive row
// runs also on a hub whose lan.db holds a million settled actions, as a year
// of a busy branch leaves it. One client thread,
// so the figures are round trips, not the servers' throughput under load.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/aged_lan_db.hpp"
#include "bench/bench_nginx.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/server/hub_core.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace hub_core;
using bench::BenchNginx;

constexpr std::string_view kOrigin = "https://bench.tavro.test";

std::string health_request() {
  return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(kOrigin) + "\r\n\r\n";
}

// One reply read off `socket`: its status and body, or nothing when the
// connection failed.
struct Reply {
  unsigned status = 0;
  std::string body;
};

std::optional<Reply> read_reply(tcp::socket& socket, asio::streambuf& buffer) {
  boost::system::error_code ec;
  const std::size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return std::nullopt;
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
  buffer.consume(head_size);
  Reply reply;
  if (head.size() < 12) return std::nullopt;
  std::from_chars(head.data() + 9, head.data() + 12, reply.status);
  std::size_t length = 0;
  for (std::string_view name : {"content-length:", "Content-Length:"}) {
    if (auto at = head.find(name); at != std::string::npos) {
      auto value = head.c_str() + at + name.size();
      while (*value == ' ') ++value;
      std::from_chars(value, head.c_str() + head.size(), length);
    }
  }
  if (buffer.size() < length) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
  if (ec) return std::nullopt;
  reply.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + length);
  buffer.consume(length);
  return reply;
}

// The hub core on a free port of 127.0.0.1 with a fresh data folder, its
// lan.db holding `aged_actions` settled actions.
class BenchHub {
 public:
  explicit BenchHub(std::int64_t aged_actions = 0)
      : dir_(bench::fresh_folder("health")), pool_(std::in_place, 2) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto config = server::default_hub_config();
    config.allowed_origins = {std::string(kOrigin)};
    config.data_dir = dir_ / "hub";
    config.cloud_origin = "http://127.0.0.1:9";
    config.listen = {asio::ip::address_v4::loopback(), 0};
    config.secret_sealer = std::make_shared<platform::KeyFileSecretSealer>(dir_ / "seal.key");
    // The LAN side's stores and status, as the hub core runs them; unpaired,
    // so no listener and no advertisement.
    config.lan = lan::default_lan_config();
    config.lan->advertise = false;
    if (aged_actions > 0 &&
        !bench::age_lan_db(config.data_dir / "lan.db", aged_actions, config.secret_sealer)) {
      error_ = "the aged journal could not be written";
      return;
    }
    auto started = asio::co_spawn(io_, server::start_hub_core(std::move(config), io_.get_executor(), *pool_),
                                  asio::use_future)
                       .get();
    if (started) {
      port_ = started->local_addr.port();
      handle_.emplace(std::move(*started));
    } else {
      error_ = server::server_error_code(started.error());
    }
  }
  ~BenchHub() {
    if (handle_) {
      auto stopped = asio::co_spawn(io_, server::shutdown_hub(std::move(*handle_)), asio::use_future);
      stopped.wait_for(std::chrono::seconds(10));
    }
    pool_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  unsigned short port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<runtime::BlockingPool> pool_;
  std::vector<std::thread> threads_;
  std::optional<server::HubHandle> handle_;
  unsigned short port_ = 0;
  std::string error_;
};

BenchHub& hub() {
  static BenchHub instance;
  return instance;
}

BenchHub& aged_hub() {
  static BenchHub instance(1'000'000);
  return instance;
}

// The hub's own reply, so that both servers send the same bytes.
const std::string& health_body() {
  static const std::string body = []() -> std::string {
    if (!hub().error().empty()) return "{}";
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), hub().port()));
    asio::write(socket, asio::buffer(health_request()));
    asio::streambuf buffer;
    auto reply = read_reply(socket, buffer);
    return reply ? reply->body : std::string("{}");
  }();
  return body;
}

BenchNginx& nginx() {
  static BenchNginx instance({.path = "/health", .body = health_body()});
  return instance;
}

enum class Server { Hub, HubAged, Nginx };

// The port to ask, or nothing after the state was told why it cannot run.
std::optional<unsigned short> target(benchmark::State& state, Server server) {
  if (server == Server::Nginx) {
    if (!nginx().error().empty()) {
      state.SkipWithError(nginx().error().c_str());
      return std::nullopt;
    }
    return nginx().port();
  }
  BenchHub& chosen = server == Server::Hub ? hub() : aged_hub();
  if (!chosen.error().empty()) {
    state.SkipWithError(chosen.error().c_str());
    return std::nullopt;
  }
  return chosen.port();
}

void count(benchmark::State& state) {
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HealthKeepAlive(benchmark::State& state, Server server) {
  auto port = target(state, server);
  if (!port) return;
  const std::string request = health_request();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), *port));
  socket.set_option(tcp::no_delay(true));
  asio::streambuf buffer;
  for (auto _ : state) {
    asio::write(socket, asio::buffer(request));
    auto reply = read_reply(socket, buffer);
    if (!reply || reply->status != 200) {
      state.SkipWithError("the server did not answer 200");
      break;
    }
    benchmark::DoNotOptimize(reply->body.data());
  }
  count(state);
}

void BM_HealthNewConnection(benchmark::State& state, Server server) {
  auto port = target(state, server);
  if (!port) return;
  const std::string request = health_request();
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), *port);
  for (auto _ : state) {
    tcp::socket socket(io);
    socket.connect(endpoint);
    socket.set_option(tcp::no_delay(true));
    asio::write(socket, asio::buffer(request));
    asio::streambuf buffer;
    auto reply = read_reply(socket, buffer);
    if (!reply || reply->status != 200) {
      state.SkipWithError("the server did not answer 200");
      break;
    }
    // A reset instead of a clean close, so that a long run does not use up
    // the loopback's ephemeral ports in TIME_WAIT.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
  }
  count(state);
}

BENCHMARK_CAPTURE(BM_HealthKeepAlive, hub, Server::Hub)->UseRealTime();
BENCHMARK_CAPTURE(BM_HealthKeepAlive, hub_aged_1m, Server::HubAged)->UseRealTime();
BENCHMARK_CAPTURE(BM_HealthKeepAlive, nginx, Server::Nginx)->UseRealTime();
BENCHMARK_CAPTURE(BM_HealthNewConnection, hub, Server::Hub)->UseRealTime();
BENCHMARK_CAPTURE(BM_HealthNewConnection, nginx, Server::Nginx)->UseRealTime();

}  // namespace
