// The hub's LAN server as the branch's tills meet it, for the benchmarks: on
// 127.0.0.1 with the LAN server settings, paired, with real stores in a fresh
// folder, a P-256 certificate for the hub's LAN host name from a test
// authority (leaf and intermediate, served by the resolver) and an allowlist
// of tills; and a blocking client connection, plain or TLS, that keeps alive.
#pragma once

#include <arpa/inet.h>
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
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/aged_lan_db.hpp"
#include "bench/bench_actions.hpp"
#include "bench/bench_folder.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/server/lan_router.hpp"
#include "hub-core/lan/server/lan_server_settings.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/net/http_server.hpp"
#include "hub-core/net/router.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/server/api_state.hpp"
#include "hub-core/server/health.hpp"
#include "hub-core/service/print_service.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::bench {

// The LAN hub's identity and the branch it serves.
inline constexpr std::string_view kLanHubId = "22222222-2222-4222-8222-222222222222";
inline constexpr std::string_view kBusiness = "business-1";
inline constexpr std::string_view kBranch = "branch-1";
// The browser origin the tills' pages come from.
inline constexpr std::string_view kTillOrigin = "https://pos.example.com";
// Devices 0 .. kLanDevices-1 are listed tills with `device_token(n)`.
inline constexpr int kLanDevices = 64;

inline std::int64_t unix_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An io_context on a few threads (four unless told) and a blocking pool,
// serving HttpServers. `stop` (also at the end) lets the servers finish,
// then ends the threads; the pool goes last.
class ServerRig {
 public:
  explicit ServerRig(int io_threads = 4) : io_threads_(io_threads) {}
  ~ServerRig() {
    stop();
    pool_.reset();
  }
  ServerRig(const ServerRig&) = delete;
  ServerRig& operator=(const ServerRig&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  runtime::BlockingPool& pool() { return *pool_; }

  // Serves `handler` on `server` (over TLS with `tls`); the first one starts the threads.
  void serve(net::HttpServer server, net::Handler handler, ssl_ctx_st* tls = nullptr) {
    servers_.push_back(server);
    auto run = tls != nullptr ? server.run_tls(std::move(handler), tls) : server.run(std::move(handler));
    done_.push_back(boost::asio::co_spawn(io_, std::move(run), boost::asio::use_future));
    if (!threads_.empty()) return;
    for (int i = 0; i < io_threads_; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void stop() {
    for (auto& server : servers_) server.stop();
    for (auto& done : done_) done.wait_for(std::chrono::seconds(10));
    servers_.clear();
    done_.clear();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  int io_threads_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<runtime::BlockingPool> pool_{std::in_place};
  std::vector<net::HttpServer> servers_;
  std::vector<std::future<void>> done_;
  std::vector<std::thread> threads_;
};

struct LanBenchOptions {
  int io_threads = 4;
  // Also the local API (its /health) on plain HTTP, on the same io threads.
  bool local_api = false;
  // Settled actions already in lan.db when the hub opens it.
  std::int64_t aged_actions = 0;
  // The LAN listener's share per address; 0 (no share) where the clients
  // stand for many devices but all come from 127.0.0.1.
  std::size_t connections_per_peer = 0;
};

// Paired as `kLanHubId`; the LAN router over TLS on its own rig.
class LanBenchServer {
 public:
  explicit LanBenchServer(LanBenchOptions options = {})
      : folder_("lan-bench"), host_(cert::lan_hostname(kLanHubId)), rig_(options.io_threads) {
    auto key = cert::generate_lan_key();
    if (!key) {
      fail("key");
      return;
    }
    auto wanted = testing::leaf_for(host_, unix_s() - 60, unix_s() + 86'400);
    wanted.from_intermediate = true;
    const std::string leaf = pki_.issue(cert::lan_public_key_der(*key), wanted);
    auto verified =
        cert::verify_issued_certificate(leaf, pki_.intermediate_pem(), *key, host_, unix_s() * 1000);
    if (!verified) {
      fail("certificate");
      return;
    }
    chain_pem_ = leaf + pki_.intermediate_pem();
    key_pem_ = cert::lan_key_pem(*key);
    auto clock = system_clock();
    auto resolver = std::make_shared<cert::DynamicCertResolver>(clock);
    resolver->install_resolver_cert(verified->certified_key, verified->not_after_ms, host_);
    auto tls = lan::build_lan_tls_config(resolver);
    if (!tls) {
      fail(tls.error());
      return;
    }
    tls_ = *tls;

    auto sealer = std::make_shared<platform::KeyFileSecretSealer>(folder_.path() / "seal.key");
    if (options.aged_actions > 0 && !age_lan_db(folder_.path() / "lan.db", options.aged_actions, sealer)) {
      fail("aged journal");
      return;
    }
    auto journal =
        lan::open_action_journal_with(folder_.path() / "lan.db", clock, default_retention_ms, sealer);
    auto live = lan::open_live_store(folder_.path() / "live.db", clock, lan::LiveStoreSettings{});
    auto link = cloud::new_cloud_link("http://127.0.0.1:9", std::make_shared<cloud::FileCredentialStore>(
                                                                folder_.path() / "credential.bin", sealer));
    if (!journal || !live || !link) {
      fail("stores");
      return;
    }
    (*link)->set_credential(
        {std::string(kLanHubId), "hub-token", std::string(kBusiness), std::string(kBranch), "Counter", ""});
    journal_ = std::make_shared<lan::ActionJournal>(std::move(*journal));
    std::vector<lan::AllowedDevice> devices;
    for (int d = 0; d < kLanDevices; ++d) {
      devices.push_back({device_id(d), lan::sha256_digest(device_token(d)), lan::AllowedDeviceKind::Till});
    }
    if (!lan::sync_allowed_devices(*journal_, devices)) {
      fail("allowlist");
      return;
    }
    lan::LanHandles handles;
    handles.listen_state = std::make_shared<lan::LanListenStateLock>(lan::LanNoCertificate{});
    handles.relay_status = std::make_shared<lan::RelayStatus>();
    handles.cert_status = std::make_shared<cert::CertStatus>(clock, std::chrono::days(30));
    handles.cert_worker_wake = std::make_shared<runtime::Notify>();
    handles.advertising = std::make_shared<lan::AdvertisingStatus>();
    auto cloud = *link;
    const auto state = lan::make_lan_state(
        journal_, std::move(*live), std::move(*link), std::move(handles), std::make_shared<runtime::Notify>(),
        std::make_shared<const net::OriginSet>(net::OriginSet{std::string(kTillOrigin)}), rig_.pool(),
        lan::kDefaultBodyParses);

    auto server_config = lan::lan_server_config();
    server_config.max_connections_per_peer = options.connections_per_peer;
    auto bound =
        net::HttpServer::bind(rig_.executor(), {boost::asio::ip::address_v4::loopback(), 0}, server_config);
    if (!bound) {
      fail(net::describe(bound.error()));
      return;
    }
    port_ = bound->local_endpoint().port();
    rig_.serve(std::move(*bound), lan::lan_router(state), tls_.get());
    if (options.local_api) serve_local_api(state, std::move(cloud));
  }
  LanBenchServer(const LanBenchServer&) = delete;
  LanBenchServer& operator=(const LanBenchServer&) = delete;

  unsigned short port() const { return port_; }
  const std::string& host() const { return host_; }
  const std::string& error() const { return error_; }
  const std::string& chain_pem() const { return chain_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  const std::string& root_pem() const { return pki_.root_pem(); }
  lan::ActionJournal& journal() { return *journal_; }
  // The local API's port, when asked for.
  unsigned short local_port() const { return local_port_; }

 private:
  void fail(std::string what) { error_ = "LAN server could not be set up: " + what; }

  // The local API's health route over the same LAN side, as the hub core builds it.
  void serve_local_api(const lan::LanState& state, std::shared_ptr<cloud::CloudLink> cloud) {
    auto service = service::open_print_service(folder_.path() / "hub.db", nullptr, nullptr, rig_.pool());
    auto bound = net::HttpServer::bind(rig_.executor(), {boost::asio::ip::address_v4::loopback(), 0});
    if (!service || !bound) {
      fail("local API");
      return;
    }
    server::ApiState api;
    api.print_service = std::move(*service);
    api.cloud = std::move(cloud);
    api.allowed_origins = state.allowed_origins;
    api.lan = std::make_shared<const lan::LanHandles>(state.status);
    api.executor = rig_.executor();
    net::Router router;
    server::add_health_routes(router, api);
    local_port_ = bound->local_endpoint().port();
    rig_.serve(std::move(*bound), router.into_handler());
  }

  BenchFolder folder_;
  std::string host_;
  testing::TestPki pki_;
  std::string chain_pem_;
  std::string key_pem_;
  lan::LanTlsConfig tls_;
  lan::ActionJournalHandle journal_;
  ServerRig rig_;
  unsigned short port_ = 0;
  unsigned short local_port_ = 0;
  std::string error_;
};

// One per benchmark program.
inline LanBenchServer& lan_hub() {
  // A client's write may meet a socket the server has just closed.
  static const auto ignored = std::signal(SIGPIPE, SIG_IGN);
  (void)ignored;
  static LanBenchServer instance;
  return instance;
}

// A client context that trusts the test authority and offers only P-256 for
// the key exchange; `version` 0 lets both versions be negotiated.
inline std::shared_ptr<SSL_CTX> client_context(const std::string& root_pem, int version = 0) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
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

struct BenchReply {
  int status = 0;
  std::string body;
};

// One connection to 127.0.0.1 from 127.0.0.`from_host`: TLS with `host` as
// SNI when given a context (shaken hands, or not ok), plain TCP without one.
// Replies must carry a content-length.
class Connection {
 public:
  Connection(SSL_CTX* ctx, unsigned short port, const std::string& host = {}, int from_host = 1) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (from_host != 1) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from_host));
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    if (ctx == nullptr) {
      ok_ = true;
      return;
    }
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, host.c_str());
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

  bool send(std::string_view request) {
    while (!request.empty()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, request.data(), static_cast<int>(request.size()))
                                     : ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      request.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One whole reply; none when the connection broke first.
  std::optional<BenchReply> read_reply() {
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    const std::string head = ascii_lower(std::string_view(buffer_).substr(0, head_end));
    BenchReply reply;
    if (!head.starts_with("http/1.1 ") || head.size() < 12) return std::nullopt;
    std::from_chars(head.data() + 9, head.data() + 12, reply.status);
    std::size_t length = 0;
    const auto at = head.find("content-length:");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t digits = at + 15;
    while (digits < head.size() && head[digits] == ' ') ++digits;
    std::from_chars(head.data() + digits, head.data() + head.size(), length);
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) return std::nullopt;
    }
    reply.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return reply;
  }

  // Sends and reads; true for a 200. Else `failure` tells what came.
  bool exchange_ok(std::string_view request) {
    if (!send(request)) {
      failure_ = "the request could not be sent";
      return false;
    }
    const auto reply = read_reply();
    if (reply && reply->status == 200) return true;
    failure_ = reply ? std::to_string(reply->status) + " " + reply->body.substr(0, 200) : "no whole reply";
    return false;
  }
  const std::string& failure() const { return failure_; }

 private:
  bool fill() {
    char chunk[16384];
    const long n =
        ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::string buffer_;
  std::string failure_;
};

// The first failure among `connections`, for a row's error.
inline std::string first_failure(const std::vector<std::unique_ptr<Connection>>& connections) {
  for (const auto& c : connections) {
    if (!c->failure().empty()) return c->failure();
  }
  return "no failed reply";
}

// A device's request: the till's headers and, with a body, its JSON type and length.
inline std::string device_request(std::string_view method, std::string_view path, int device,
                                  std::string_view till_id, std::string_view body) {
  std::string text;
  text.reserve(body.size() + 400);
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\norigin: ");
  text.append(kTillOrigin).append("\r\nx-device-token: ").append(device_token(device));
  text.append("\r\nx-pos-till-id: ").append(till_id).append("\r\nx-pos-assignment-version: 3\r\n");
  if (!body.empty()) {
    text.append("content-type: application/json\r\ncontent-length: ").append(std::to_string(body.size()));
    text.append("\r\n");
  }
  text.append("\r\n").append(body);
  return text;
}

}  // namespace hub_core::bench
