// The LAN listener as the branch's tills meet it, on 127.0.0.1 with the LAN
// server settings and a P-256 certificate from a test authority (leaf and
// intermediate, served by the resolver): full TLS handshakes per second with
// TLS 1.3 and TLS 1.2 (ECDHE on P-256, no resumption), and GET
// /lan/v1/health requests per second over 128 keep-alive connections at once
// (4 client threads of 32, one request in flight on each). Beside it nginx
// serving the same reply with the same certificate, when an nginx binary is
// installed; its rows are skipped otherwise.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_folder.hpp"
#include "bench/bench_nginx.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/lan_router.hpp"
#include "hub-core/lan/lan_server_settings.hpp"
#include "hub-core/lan/lan_state.hpp"
#include "hub-core/net/http_server.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/testing/test_certificate.hpp"

namespace {

namespace asio = boost::asio;
using namespace hub_core;
using bench::BenchFolder;
using bench::BenchNginx;

constexpr std::string_view kHost = "hub-1.hubs.example.com";
constexpr int kConnections = 128;
constexpr int kClientThreads = 4;
const std::string kHealthRequest = "GET /lan/v1/health HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\n\r\n";

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The hub's LAN server over real stores in a fresh folder, four io threads
// as tavro-hub runs them.
class LanBenchServer {
 public:
  LanBenchServer() : folder_("lan-tls-bench") {
    auto key = cert::generate_lan_key();
    if (!key) {
      fail("key");
      return;
    }
    auto wanted = testing::leaf_for(std::string(kHost), now_s() - 60, now_s() + 86'400);
    wanted.from_intermediate = true;
    const std::string leaf = pki_.issue(cert::lan_public_key_der(*key), wanted);
    auto verified =
        cert::verify_issued_certificate(leaf, pki_.intermediate_pem(), *key, kHost, now_s() * 1000);
    if (!verified) {
      fail("certificate");
      return;
    }
    chain_pem_ = leaf + pki_.intermediate_pem();
    key_pem_ = cert::lan_key_pem(*key);
    auto clock = system_clock();
    auto resolver = std::make_shared<cert::DynamicCertResolver>(clock);
    resolver->install_resolver_cert(verified->certified_key, verified->not_after_ms, std::string(kHost));
    auto tls = lan::build_lan_tls_config(resolver);
    if (!tls) {
      fail(tls.error());
      return;
    }
    tls_ = *tls;

    auto sealer = std::make_shared<platform::KeyFileSecretSealer>(folder_.path() / "seal.key");
    auto journal = lan::open_action_journal_with(folder_.path() / "lan.db", clock,
                                                 lan::action_journal_retention_ms, sealer);
    auto live = lan::open_live_store(folder_.path() / "live.db", clock, lan::LiveStoreSettings{});
    auto link = cloud::new_cloud_link("http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                                                folder_.path() / "credential.bin", sealer));
    if (!journal || !live || !link) {
      fail("stores");
      return;
    }
    lan::LanHandles handles;
    handles.listen_state = std::make_shared<lan::LanListenStateLock>(lan::LanNoCertificate{});
    handles.relay_status = std::make_shared<lan::RelayStatus>();
    handles.cert_status = std::make_shared<cert::CertStatus>(clock, std::chrono::days(30));
    handles.cert_worker_wake = std::make_shared<runtime::Notify>();
    handles.advertising = std::make_shared<lan::AdvertisingStatus>();
    const auto state = lan::make_lan_state(
        std::make_shared<lan::ActionJournal>(std::move(*journal)), std::move(*live), std::move(*link),
        std::move(handles), std::make_shared<runtime::Notify>(),
        std::make_shared<const net::OriginSet>(net::OriginSet{"https://pos.example.com"}), *pool_);

    auto bound = net::HttpServer::bind(io_.get_executor(), {asio::ip::address_v4::loopback(), 0},
                                       lan::lan_server_config());
    if (!bound) {
      fail(net::describe(bound.error()));
      return;
    }
    server_.emplace(std::move(*bound));
    port_ = server_->local_endpoint().port();
    done_ = asio::co_spawn(io_, server_->run_tls(lan::lan_router(state), tls_.get()), asio::use_future);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LanBenchServer() {
    if (server_) {
      server_->stop();
      done_.wait_for(std::chrono::seconds(10));
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    pool_.reset();
  }

  unsigned short port() const { return port_; }
  const std::string& error() const { return error_; }
  const std::string& chain_pem() const { return chain_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  const std::string& root_pem() const { return pki_.root_pem(); }

 private:
  void fail(std::string what) { error_ = "LAN server could not be set up: " + what; }

  BenchFolder folder_;
  testing::TestPki pki_;
  std::string chain_pem_;
  std::string key_pem_;
  lan::LanTlsConfig tls_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<runtime::BlockingPool> pool_{std::in_place};
  std::optional<net::HttpServer> server_;
  std::future<void> done_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
  std::string error_;
};

LanBenchServer& hub() {
  // A client's write may meet a socket the server has just closed.
  static const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  (void)ignored;
  static LanBenchServer instance;
  return instance;
}

// A client context that trusts the test authority and offers only P-256 for
// the key exchange; `version` 0 lets both versions be negotiated.
std::shared_ptr<SSL_CTX> client_context(int version) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  BIO* bio = BIO_new_mem_buf(hub().root_pem().data(), static_cast<int>(hub().root_pem().size()));
  X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), root);
  X509_free(root);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set1_groups_list(ctx.get(), "P-256");
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  if (version != 0) {
    SSL_CTX_set_min_proto_version(ctx.get(), version);
    SSL_CTX_set_max_proto_version(ctx.get(), version);
  }
  return ctx;
}

// One TLS connection, shaken hands, or none.
class Connection {
 public:
  Connection(SSL_CTX* ctx, unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, std::string(kHost).c_str());
    ok_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return ok_; }
  int version() const { return SSL_version(ssl_); }

  bool send(const std::string& request) {
    return SSL_write(ssl_, request.data(), static_cast<int>(request.size())) ==
           static_cast<int>(request.size());
  }

  // The body of one whole reply with a content-length; none unless it is a 200.
  std::optional<std::string> read_reply() {
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = buffer_.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    const auto at = head.find("content-length:");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t digits = at + 15;
    while (digits < head.size() && head[digits] == ' ') ++digits;
    std::from_chars(head.data() + digits, head.data() + head.size(), length);
    const bool ok = head.starts_with("http/1.1 200");
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) return std::nullopt;
    }
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    if (!ok) return std::nullopt;
    return body;
  }

 private:
  bool fill() {
    char chunk[16384];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::string buffer_;
};

enum class Server { Hub, Nginx };

BenchNginx& nginx() {
  static BenchNginx instance([] {
    // The hub's own reply, so that both send the same bytes.
    auto ctx = client_context(0);
    Connection probe(ctx.get(), hub().port());
    std::optional<std::string> body;
    if (probe.ok() && probe.send(kHealthRequest)) body = probe.read_reply();
    return bench::NginxSite{.path = "/lan/v1/health",
                            .body = body.value_or("{}"),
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
    Connection connection(ctx.get(), *port);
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
  const auto ctx = client_context(0);
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kConnections / kClientThreads; ++i) {
    // Connections of the previous rows may still hold permits for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto connection = std::make_unique<Connection>(ctx.get(), *port);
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
      if (!c->send(kHealthRequest)) {
        state.SkipWithError("a request could not be sent");
        return;
      }
    }
    for (auto& c : connections) {
      if (!c->read_reply()) {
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
BENCHMARK_CAPTURE(BM_LanHealth128, nginx, Server::Nginx)->Threads(kClientThreads)->UseRealTime();

}  // namespace
