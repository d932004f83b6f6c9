#include "hub-core/lan/lan_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/lan/lan_start_test_support.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that holds its port until closed.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  HeldPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~HeldPort() { release(); }
};

// The first DNS name of the certificate a handshake on `port` presents; empty
// when the handshake fails.
std::string served_name(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string name;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      X509* peer = SSL_get1_peer_certificate(ssl);
      char text[256] = {};
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, text, sizeof text);
      name = text;
      X509_free(peer);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
  }
  ::close(fd);
  return name;
}

class LanListenerTest : public test::LanStartFixture {
 public:
  LanListenerHandle make(bool require_assignment = true) {
    auto tls = build_lan_tls_config(resolver_);
    EXPECT_TRUE(tls);
    LanListener listener;
    listener.listen_addr = config_.listen_addr;
    listener.tls = *tls;
    listener.router = [](net::Request&) -> asio::awaitable<net::Response> { co_return net::Response{}; };
    listener.listen_state = listen_state_;
    listener.cloud = cloud_;
    listener.dns_sd = dns_sd_;
    listener.advertising = advertising_;
    listener.require_branch_assignment = require_assignment;
    listener.executor = runtime_.executor();
    listener.pool = &runtime_.pool();
    listener.clock = clock_;
    listener.resolver = resolver_;
    listener_ = std::make_shared<LanListenerLock>(std::move(listener));
    return listener_;
  }

  // Serves a leaf for `name` from now on, as the certificate worker installs it.
  void install(const std::string& name, std::int64_t not_after_s = test::kCertNowS + 86'400) {
    if (!key_) key_.emplace(*cert::generate_lan_key());
    auto wanted = hub_core::testing::leaf_for(name, test::kCertNowS - 60, not_after_s);
    const auto leaf = pki_.issue(cert::lan_public_key_der(*key_), wanted);
    auto verified = cert::verify_issued_certificate(leaf, std::nullopt, *key_, name, clock_->now_ms());
    ASSERT_TRUE(verified) << cert::cert_error_code(verified.error());
    resolver_->install_resolver_cert(verified->certified_key, not_after_s * 1000, name);
  }

  void change(bool expired) { runtime_.block_on(apply_certificate_change(listener_, expired)); }

  std::string state_text() const {
    const auto state = lan_listen_status(*listen_state_);
    const auto detail = lan_status_detail(state);
    return std::string(lan_status_text(state)) + (detail ? " " + *detail : "");
  }
  std::uint16_t listening_port() const {
    const auto state = lan_listen_status(*listen_state_);
    const auto* listening = std::get_if<LanListening>(&state);
    return listening ? listening->addr.port() : 0;
  }
  bool state_becomes(std::string_view text) {
    return eventually([&] { return state_text() == text; });
  }

  // Spawns a keeper; the fixture's stop sends the shutdown and joins it.
  void keep(asio::awaitable<void> task) {
    tasks_.push_back(runtime::spawn_task(runtime_.executor(), std::move(task)));
  }

  ~LanListenerTest() override {
    shutdown_.send(true);
    runtime_.block_on(
        [](std::vector<runtime::TaskHandle<void>>& tasks, LanListenerHandle handle) -> asio::awaitable<void> {
          for (auto& task : tasks) (void)co_await task.join();
          if (!handle) co_return;
          auto guard = co_await handle->mutex.lock();
          LanListenState state = LanNotAssigned{};
          co_await stop_lan_listener(handle->listener, std::move(state));
        }(tasks_, listener_));
  }

  std::shared_ptr<cert::DynamicCertResolver> resolver_ = std::make_shared<cert::DynamicCertResolver>(clock_);
  std::shared_ptr<LanListenStateLock> listen_state_ =
      std::make_shared<LanListenStateLock>(LanNoCertificate{});
  std::shared_ptr<AdvertisingStatus> advertising_ = std::make_shared<AdvertisingStatus>();
  LanListenerHandle listener_;
  std::vector<runtime::TaskHandle<void>> tasks_;
};

TEST_F(LanListenerTest, AHeldPortIsRetriedWithGrowingDelaysUntilFree) {
  HeldPort held;
  config_.listen_addr.port(held.port);
  pair();
  install(cert::lan_hostname("hub-1"));
  auto handle = make();
  logging::LogCapture capture;
  change(false);
  EXPECT_EQ(state_text(), fmt::format("bind_failed address 127.0.0.1:{} is already in use", held.port));

  keep(retry_lan_bind(handle, 20ms, 300ms, shutdown_.subscribe()));
  const auto retries = [&] { return capture.find("hub_core::lan::server", "bind retry failed"); };
  ASSERT_TRUE(eventually([&] { return retries().size() >= 6; }));
  std::vector<std::string> delays;
  for (const auto& event : retries()) delays.push_back(event.field_value("delay_ms").value_or("?"));
  delays.resize(6);
  EXPECT_EQ(delays, (std::vector<std::string>{"40", "80", "160", "300", "300", "300"}));

  held.release();
  ASSERT_TRUE(eventually([&] { return listening_port() == config_.listen_addr.port(); }));
  EXPECT_TRUE(eventually([&] { return !capture.find("", "LAN listener bound after retrying").empty(); }));
  const auto bound = capture.find("hub_core::lan::server", "LAN listener bound after retrying");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].level, logging::Level::Info);
  int errors = 0;
  for (const auto& e : capture.find("hub_core::lan::server", "LAN listener could not bind")) {
    errors += e.level == logging::Level::Error ? 1 : 0;
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(served_name(listening_port()), cert::lan_hostname("hub-1"));
}

TEST_F(LanListenerTest, AssignmentLostAndRegained) {
  pair();
  install(cert::lan_hostname("hub-1"));
  auto handle = make();
  change(false);
  ASSERT_NE(listening_port(), 0);
  const auto wake = std::make_shared<runtime::Notify>();
  keep(supervise_lan_listener(handle, wake, cloud_->watch_assignment(), shutdown_.subscribe()));

  const std::uint16_t port = listening_port();
  assign("hub-2", 2);
  ASSERT_TRUE(state_becomes("not_assigned"));
  EXPECT_EQ(served_name(port), "");  // the socket is closed
  EXPECT_FALSE(advertising_->advertising_status_snapshot().advertising);

  assign("hub-1", 3);
  ASSERT_TRUE(eventually([&] { return listening_port() != 0; }));
  EXPECT_EQ(served_name(listening_port()), cert::lan_hostname("hub-1"));
}

TEST_F(LanListenerTest, AssignedWithoutACertificateWaitsForOne) {
  pair(false);
  auto handle = make();
  set_lan_status(*listen_state_, LanNotAssigned{});
  const auto wake = std::make_shared<runtime::Notify>();
  keep(supervise_lan_listener(handle, wake, cloud_->watch_assignment(), shutdown_.subscribe()));
  assign("hub-1", 1);
  ASSERT_TRUE(state_becomes("no_certificate"));

  // The worker, woken by the change, installs one: the hook starts the listener.
  install(cert::lan_hostname("hub-1"));
  change(false);
  EXPECT_NE(listening_port(), 0);
}

TEST_F(LanListenerTest, CertificateChanges) {
  pair();
  install(cert::lan_hostname("hub-1"), test::kCertNowS + 3600);
  make();
  change(false);
  const std::uint16_t port = listening_port();
  ASSERT_NE(port, 0);

  // A renewal keeps the socket and serves the new leaf at once.
  install(cert::lan_hostname("hub-1") + ".renewed.example", test::kCertNowS + 7200);
  change(false);
  EXPECT_EQ(listening_port(), port);
  EXPECT_EQ(served_name(port), cert::lan_hostname("hub-1") + ".renewed.example");

  // Past its expiry the worker clears it and reports it gone.
  clock_->set_ms((test::kCertNowS + 7200) * 1000);
  resolver_->clear_resolver_cert();
  change(true);
  EXPECT_EQ(state_text(), "certificate_invalid HUB_CERT_EXPIRED");
  EXPECT_EQ(served_name(port), "");

  install(cert::lan_hostname("hub-1"), test::kCertNowS + 86'400);
  change(false);
  EXPECT_NE(listening_port(), 0);

  // Another Hub's certificate cleared before its expiry: no certificate, not an expiry.
  resolver_->clear_resolver_cert();
  change(true);
  EXPECT_EQ(state_text(), "no_certificate");
}

TEST_F(LanListenerTest, WithoutTheAssignmentRuleItServesWheneverReady) {
  pair(false);
  install(cert::lan_hostname("hub-1"));
  auto handle = make(false);
  change(false);
  ASSERT_NE(listening_port(), 0);
  const auto wake = std::make_shared<runtime::Notify>();
  keep(supervise_lan_listener(handle, wake, cloud_->watch_assignment(), shutdown_.subscribe()));
  assign("hub-2", 1);
  assign("hub-1", 2);
  assign("hub-2", 3);
  // Each change is judged in turn; none of them stops the listener.
  runtime_.block_on(hub_core::testing::sleep_for(100ms));
  EXPECT_NE(listening_port(), 0);
}

}  // namespace
}  // namespace hub_core::lan
