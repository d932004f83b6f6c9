/*
 * Tests the LAN server settings over real TLS on loopback. Each test installs a leaf certificate
 * from a test PKI into the resolver and starts a TestServer with lan_router, lan_server_config and
 * the built context. It then connects OpenSSL clients that trust only the test root, and checks
 * the certificate chain, the TLS version, ALPN, the connection limits, the idle timeouts, body
 * framing and two device routes.
 */
#include "hub-core/lan/server/lan_server_settings.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/lan/server/lan_router.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/testing/lan_state_test_support.hpp"
#include "hub-core/net/http_server_test_support.hpp"
#include "hub-core/testing/print_job_body.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using namespace std::chrono_literals;
using SslCtx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Owns one socket descriptor and closes it on destruction. A descriptor of -1 means none.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // The swap hands the old descriptor to `o`, so it is closed when `o` is destroyed.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// From 127.0.0.`from_host`, as one of the branch's devices would.
Fd connect_loopback(unsigned short port, int from_host = 1, int timeout_s = 15) {
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  // The send and receive timeouts make a stuck read fail after `timeout_s` rather than hang the
  // test.
  timeval limit{timeout_s, 0};
  ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from_host));
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

struct ClientOptions {
  int version = 0;  // 0: whatever both sides allow
  std::vector<unsigned char> alpn;
  int from_host = 1;  // the last byte of the client's 127.0.0.x
};

struct Session {
  Fd socket;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  bool ok = false;
  std::string alpn;
  int version = 0;
  std::vector<std::string> chain_subjects;

  // The whole reply up to the server's close.
  std::string exchange(std::string_view request) {
    // The loop stops when SSL_read returns 0 or less, which means a close, an error or the socket
    // timeout. Requests therefore send Connection: close so that the reply ends.
    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    std::string out;
    char buffer[4096];
    for (;;) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
};

class LanTlsTest : public test::LanStateFixture {
 protected:
  static constexpr std::int64_t kNowS = test::lan_start_ms / 1000;

  void SetUp() override {
    auto key = cert::generate_lan_key();
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    auto built = build_lan_tls_config(resolver_);
    ASSERT_TRUE(built) << built.error();
    tls_ = *built;
    // The root is read once and added to every client's trust store in connect.
    root_ = read_root(pki_.root_pem());
  }

  static std::shared_ptr<X509> read_root(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return {root, X509_free};
  }

  // Installs a leaf for `name`, signed by the intermediate, valid for a day.
  void install(const std::string& name, std::int64_t not_after_s = kNowS + 86'400) {
    // The leaf is valid from 60 s before the test's now until not_after_s. It is checked against
    // the intermediate before the resolver receives it, with its expiry converted to milliseconds.
    auto wanted = hub_core::testing::leaf_for(name, kNowS - 60, not_after_s);
    wanted.from_intermediate = true;
    const auto leaf = pki_.issue(cert::lan_public_key_der(*key_), wanted);
    auto verified = cert::verify_issued_certificate(leaf, pki_.intermediate_pem(), *key_, name, kNowS * 1000);
    ASSERT_TRUE(verified) << cert::cert_error_code(verified.error());
    resolver_->install_resolver_cert(verified->certified_key, not_after_s * 1000, name);
  }

  Session connect(unsigned short port, ClientOptions options = {}) {
    Session s;
    SslCtx ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), root_.get());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Verification time is pinned to the test clock's now, so certificates made relative to it
    // verify whatever the wall clock says.
    X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(ctx.get()), static_cast<time_t>(kNowS));
    if (options.version != 0) {
      // Let the client offer old versions, so that a refusal is the server's.
      SSL_CTX_set_security_level(ctx.get(), 0);
      SSL_CTX_set_min_proto_version(ctx.get(), options.version);
      SSL_CTX_set_max_proto_version(ctx.get(), options.version);
    }
    if (!options.alpn.empty()) {
      SSL_CTX_set_alpn_protos(ctx.get(), options.alpn.data(), static_cast<unsigned>(options.alpn.size()));
    }
    s.socket = connect_loopback(port, options.from_host);
    s.ssl.reset(SSL_new(ctx.get()));
    SSL_set_fd(s.ssl.get(), s.socket.fd);
    // ok stays false on any handshake failure: a refused version, a refused ALPN, no certificate
    // or a certificate that fails to verify.
    s.ok = SSL_connect(s.ssl.get()) == 1;
    if (s.ok) {
      const unsigned char* proto = nullptr;
      unsigned len = 0;
      SSL_get0_alpn_selected(s.ssl.get(), &proto, &len);
      s.alpn.assign(reinterpret_cast<const char*>(proto), len);
      s.version = SSL_version(s.ssl.get());
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(s.ssl.get());
      for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), name, sizeof name);
        s.chain_subjects.emplace_back(name);
      }
    }
    // Failed handshakes leave errors queued, and clearing them keeps them out of the next connect.
    ERR_clear_error();
    return s;
  }

  std::unique_ptr<net::testing::TestServer> serve() {
    return std::make_unique<net::testing::TestServer>(lan_router(state_), lan_server_config(), tls_.get());
  }

  hub_core::testing::TestPki pki_;
  std::optional<cert::LanKeyPair> key_;
  // The resolver reads the fixture's clock_, so moving that clock is enough to expire the
  // installed certificate.
  std::shared_ptr<cert::DynamicCertResolver> resolver_ = std::make_shared<cert::DynamicCertResolver>(clock_);
  LanTlsConfig tls_;
  std::shared_ptr<X509> root_;
};

TEST(LanServerConfig, Settings) {
  const auto config = lan_server_config();
  EXPECT_EQ(config.max_connections, 128u);
  EXPECT_EQ(config.max_connections_per_peer, 16u);
  EXPECT_EQ(default_lan_config().max_connections_per_peer, 16u);
  EXPECT_EQ(config.tls_handshake_timeout, 10s);
  EXPECT_EQ(config.head_timeout, 10s);
  EXPECT_EQ(config.stop_limit, 5s);
  EXPECT_EQ(config.log_target, "hub_core::lan::server");
  EXPECT_EQ(config.log_label, "LAN");
}

TEST_F(LanTlsTest, ServesTheResolversChainAndRenewalsAtOnce) {
  install("hub-1.hubs.example.com");
  auto server = serve();
  auto first = connect(server->port(), {0, {8, 'h', 't', 't', 'p', '/', '1', '.', '1'}});
  ASSERT_TRUE(first.ok);
  // Two entries: the leaf and the intermediate it was signed by, which the client needs to chain
  // up to the root.
  ASSERT_EQ(first.chain_subjects.size(), 2u);  // the leaf and the intermediate
  EXPECT_NE(first.chain_subjects[0].find("hub-1.hubs.example.com"), std::string::npos);
  EXPECT_EQ(first.alpn, "http/1.1");

  const auto reply = first.exchange("GET /lan/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos);

  install("hub-1-renewed.hubs.example.com");
  // The new connection gets the renewed leaf from the same running server. No restart is involved.
  auto renewed = connect(server->port());
  ASSERT_TRUE(renewed.ok);
  EXPECT_NE(renewed.chain_subjects.at(0).find("hub-1-renewed.hubs.example.com"), std::string::npos);
}

TEST_F(LanTlsTest, HeadHealthHasNoBody) {
  install("hub-1.hubs.example.com");
  auto server = serve();
  auto s = connect(server->port());
  ASSERT_TRUE(s.ok);
  const auto reply = s.exchange(
      "HEAD /lan/v1/health HTTP/1.1\r\nHost: x\r\nOrigin: https://pos.example.com\r\nConnection: "
      "close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("access-control-allow-origin: https://pos.example.com"), std::string::npos) << reply;
  // The reply ends at the blank line after the headers, so HEAD gets no body.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;
}

TEST_F(LanTlsTest, RefusedAfterExpiryOrClear) {
  install("hub-1.hubs.example.com", kNowS + 3600);
  auto server = serve();
  ASSERT_TRUE(connect(server->port()).ok);
  // At exactly not_after the certificate is no longer served, and moving the clock back serves it
  // again.
  clock_->set_ms((kNowS + 3600) * 1000);
  EXPECT_FALSE(connect(server->port()).ok);
  clock_->set_ms(test::lan_start_ms);
  ASSERT_TRUE(connect(server->port()).ok);
  // With no certificate in the resolver, every handshake is refused.
  resolver_->clear_resolver_cert();
  EXPECT_FALSE(connect(server->port()).ok);
}

TEST_F(LanTlsTest, VersionsAndAlpn) {
  install("hub-1.hubs.example.com");
  auto server = serve();
  auto v13 = connect(server->port(), {TLS1_3_VERSION, {}});
  ASSERT_TRUE(v13.ok);
  EXPECT_EQ(v13.version, TLS1_3_VERSION);
  auto v12 = connect(server->port(), {TLS1_2_VERSION, {}});
  ASSERT_TRUE(v12.ok);
  EXPECT_EQ(v12.version, TLS1_2_VERSION);
  // TLS 1.1 is refused by the server's minimum of 1.2, because the client here offers nothing
  // else.
  EXPECT_FALSE(connect(server->port(), {TLS1_1_VERSION, {}}).ok);

  const std::vector<unsigned char> h2_then_http11 = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  auto both = connect(server->port(), {0, h2_then_http11});
  ASSERT_TRUE(both.ok);
  EXPECT_EQ(both.alpn, "http/1.1");
  // A client offering only h2 is refused with the callback's fatal alert.
  EXPECT_FALSE(connect(server->port(), {0, {2, 'h', '2'}}).ok);
  // A client without ALPN is served HTTP/1.1 all the same.
  auto none = connect(server->port());
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.alpn, "");
}

TEST_F(LanTlsTest, ConnectionLimitAndIdleClose) {
  // The refused client may write its hello to a socket the server has closed.
  std::signal(SIGPIPE, SIG_IGN);
  install("hub-1.hubs.example.com");
  auto server = serve();
  std::vector<Session> held;
  logging::LogCapture capture;
  // Eight devices of 16 connections each: no one address holds more.
  for (int i = 0; i < 128; ++i) {
    held.push_back(connect(server->port(), {.version = 0, .alpn = {}, .from_host = 2 + i / 16}));
    ASSERT_TRUE(held.back().ok) << i;
    if (i == 15) {
      EXPECT_FALSE(connect(server->port(), {.version = 0, .alpn = {}, .from_host = 2}).ok)
          << "a 17th from one address";
    }
  }
  EXPECT_EQ(capture.find("hub_core::lan::server", "LAN connection limit of one address reached").size(), 1u);
  // The 129th connection, from a fresh address, hits the limit of 128. The warning is polled for
  // up to 500 × 10 ms = 5 s because it may be logged after the client already sees the failure.
  auto over = connect(server->port(), {.version = 0, .alpn = {}, .from_host = 10});
  EXPECT_FALSE(over.ok);
  for (int i = 0; i < 500 && capture.find("hub_core::lan::server", "connection limit").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  const auto warnings =
      capture.find("hub_core::lan::server", "LAN connection limit reached; dropping a connection");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);

  // An idle connection is closed by the head timer (10 s), which frees its permit.
  const auto opened = std::chrono::steady_clock::now();
  char byte;
  // The read blocks until the server closes the idle connection at its 10 s head timer. That is
  // before the client's own 15 s socket timeout, and the 5 s lower bound allows for time already
  // spent since connecting.
  EXPECT_LE(SSL_read(held.back().ssl.get(), &byte, 1), 0);
  const auto waited = std::chrono::steady_clock::now() - opened;
  EXPECT_GE(waited, 5s);
  // Closing every held connection frees their permits. New connections are retried for up to 100 ×
  // 50 ms = 5 s while the server notices the closes.
  held.clear();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = connect(server->port()).ok;
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace hub_core::lan

namespace hub_core::lan {
namespace {

TEST_F(LanTlsTest, OnlyChunkedAloneFramesABodyOtherCodingsAre400AndClosed) {
  install("hub-1.hubs.example.com");
  auto server = serve();
  // If any non-chunked coding were taken as framing, this second request would be read as a
  // pipelined request and served.
  const std::string hidden = "GET /lan/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
  for (std::string coding :
       {"chunked", "chunked, identity", "identity", "xchunked", "gzip, chunked", "chunked, chunked"}) {
    SCOPED_TRACE(coding);
    auto s = connect(server->port());
    ASSERT_TRUE(s.ok);
    const std::string head = "POST /lan/v1/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\nOrigin: " +
                             std::string(test::lan_origin) + "\r\nTransfer-Encoding: " + coding + "\r\n\r\n";
    if (coding == "chunked") {
      const auto reply = s.exchange(head + "0\r\n\r\n");
      // A bare "chunked" with a zero-size chunk is a valid empty body, so the unrouted path gets
      // the router's 404.
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 404")) << reply;
      continue;
    }
    const auto reply = s.exchange(head + hidden);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
    // Searching from offset 1 finds any second status line. A single 400 followed by the close
    // means the smuggled request was never served.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "nothing served from the body: " << reply;
  }
}

TEST_F(LanTlsTest, DeviceRoutesOverTls) {
  // A real journal on disk replaces the fixture's, so the POST can store the action and the status
  // query can find it.
  auto journal =
      open_action_journal_with(dir_.path() / "lan.db", clock_, default_retention_ms,
                               std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "k.key"));
  ASSERT_TRUE(journal);
  state_.journal = std::make_shared<ActionJournal>(std::move(*journal));
  state_.cloud->set_credential(hub_core::testing::paired_credential());
  const std::vector<AllowedDevice> devices = {
      {std::string(test::device_a), sha256_digest(test::token_a), AllowedDeviceKind::Till}};
  // Registers device_a by the SHA-256 digest of its token, which is the form the routes check
  // x-device-token against.
  ASSERT_TRUE(sync_allowed_devices(*state_.journal, devices));
  install("hub-1.hubs.example.com");
  auto server = serve();
  auto exchange = [&](std::string_view method, std::string_view path, std::string_view body) {
    auto s = connect(server->port());
    EXPECT_TRUE(s.ok);
    return s.exchange(
        fmt::format("{} {} HTTP/1.1\r\nHost: x\r\nOrigin: {}\r\nx-device-token: {}\r\nx-pos-till-id: {}\r\n"
                    "x-pos-assignment-version: 3\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    method, path, test::lan_origin, test::token_a, test::till_1, body.size(), body));
  };
  const std::string device(test::device_a);
  json::Object batch;
  batch.insert_or_assign("actions", json::Value(json::Array{test::action_object(1, 1)}));
  const std::string batch_text = json::json_value_to_text(json::Value(std::move(batch)));

  const auto posted = exchange("POST", "/lan/v1/devices/" + device + "/actions", batch_text);
  EXPECT_TRUE(posted.starts_with("HTTP/1.1 200")) << posted;
  EXPECT_TRUE(posted.ends_with(R"({"accepted":[")" + test::action_id(1) + R"("],"status":"on_hub"})"))
      << posted;

  const auto status =
      exchange("GET", "/lan/v1/devices/" + device + "/actions/status?ids=" + test::action_id(1), "");
  EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
  EXPECT_NE(status.find(R"("status":"on_hub"}],"unknown":[]})"), std::string::npos) << status;
}

}  // namespace
}  // namespace hub_core::lan
