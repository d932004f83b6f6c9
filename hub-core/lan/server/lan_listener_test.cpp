/*
 * Tests the LAN listener's lifecycle: binding with retries, supervision against branch-assignment
 * changes, certificate installs and clears, and the DNS-SD announcement. The fixture builds one
 * listener over shared state: the certificate resolver, the listen state, the advertising status
 * and a counting adapter source. `install` puts a leaf into the resolver, and `change` then runs
 * `apply_certificate_change` on the listener, so `make` must come before `change`. Tests read
 * results from the listen state, the advertising snapshot, the fake DNS-SD records and a real TLS
 * handshake on loopback.
 */
#include "hub-core/lan/server/lan_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/lan/testing/lan_start_test_support.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that holds its port until closed.
struct HeldPort {
  // The socket is created as a member initialiser. `sin_port` stays zero in the constructor, so
  // `bind` takes a free ephemeral port, and `getsockname` reads that port back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  HeldPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening keeps the port occupied, so a later bind by the listener on the same address fails
    // with "already in use".
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  // Setting `fd` to -1 makes release idempotent, so the destructor never closes the descriptor a
  // second time after an explicit release.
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
  // The 15 s receive timeout makes a handshake that gets no answer fail instead of hanging the
  // test.
  timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string name;
  // If connect is refused, for example because the listener closed its socket, `name` stays empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // No verification mode is set, so OpenSSL's default accepts any certificate: only the
    // presented name matters here.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      X509* peer = SSL_get1_peer_certificate(ssl);
      char text[256] = {};
      // This reads the subject common name; if it is absent, `text` stays empty, and a longer
      // value is cut to the 256-byte buffer.
      X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, text, sizeof text);
      name = text;
      X509_free(peer);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // Clearing the OpenSSL error queue keeps a failed handshake from leaving errors behind for
    // later OpenSSL calls on this thread.
    ERR_clear_error();
  }
  ::close(fd);
  return name;
}

// The fixture's adapters, counting how often they were listed.
class CountingAdapters final : public platform::AdapterSource {
 public:
  explicit CountingAdapters(std::shared_ptr<const platform::AdapterSource> inner)
      : inner_(std::move(inner)) {}
  std::expected<std::vector<platform::NetworkAdapter>, std::uint32_t> get_adapters_addresses()
      const override {
    // The count is atomic and mutable because it is bumped from a const override, which may run on
    // runtime threads.
    ++listings_;
    return inner_->get_adapters_addresses();
  }
  int listings() const { return listings_.load(); }

 private:
  std::shared_ptr<const platform::AdapterSource> inner_;
  mutable std::atomic<int> listings_{0};
};

class LanListenerTest : public test::LanStartFixture {
 public:
  // `counter_` already wraps the base fixture's source, because members are initialised before
  // this body runs. Swapping it in makes every advertiser built in `make` list adapters through
  // the counter.
  LanListenerTest() { adapter_source_ = counter_; }

  // The returned handle is also kept in `listener_`, so `change` and the destructor act on the
  // same listener.
  LanListenerHandle make(bool require_assignment = true) {
    auto tls = build_lan_tls_config(resolver_);
    EXPECT_TRUE(tls);
    LanListener listener;
    listener.listen_addr = config_.listen_addr;
    listener.tls = *tls;
    // Each request gets a default response; the tests only exercise binding and handshakes.
    listener.router = [](net::Request&) -> asio::awaitable<net::Response> { co_return net::Response{}; };
    listener.listen_state = listen_state_;
    // This is written before `make_lan_advertiser`, which receives `config_`.
    config_.require_branch_assignment = require_assignment;
    listener.advertiser = make_lan_advertiser(config_, cloud_, advertising_, adapter_source_);
    listener.executor = runtime_.executor();
    listener.pool = &runtime_.pool();
    listener.clock = clock_;
    listener.resolver = resolver_;
    listener_ = std::make_shared<LanListenerLock>(std::move(listener));
    return listener_;
  }

  // Serves a leaf for `name` from now on, as the certificate worker installs it.
  void install(const std::string& name, std::int64_t not_after_s = test::kCertNowS + 86'400) {
    // One key is generated and reused, so renewals issue new leaves for the same key.
    if (!key_) key_.emplace(*cert::generate_lan_key());
    // Validity starts 60 s before `kCertNowS`, so the leaf is already valid at the fixture clock.
    auto wanted = hub_core::testing::leaf_for(name, test::kCertNowS - 60, not_after_s);
    const auto leaf = pki_.issue(cert::lan_public_key_der(*key_), wanted);
    auto verified = cert::verify_issued_certificate(leaf, std::nullopt, *key_, name, clock_->now_ms());
    ASSERT_TRUE(verified) << cert::cert_error_code(verified.error());
    // The resolver takes the expiry in milliseconds. With the default argument, that is (kCertNowS
    // + 86,400) × 1000.
    resolver_->install_resolver_cert(verified->certified_key, not_after_s * 1000, name);
  }

  // Blocking until the coroutine ends means the listen state is settled when the next assertion
  // reads it.
  void change(bool expired) { runtime_.block_on(apply_certificate_change(listener_, expired)); }

  std::string state_text() const {
    const auto state = lan_listen_status(*listen_state_);
    const auto detail = lan_status_detail(state);
    return std::string(lan_status_text(state)) + (detail ? " " + *detail : "");
  }
  std::uint16_t listening_port() const {
    const auto state = lan_listen_status(*listen_state_);
    const auto* listening = std::get_if<LanListening>(&state);
    // Any state other than `LanListening` yields 0, which the tests treat as "not listening".
    return listening ? listening->addr.port() : 0;
  }
  bool state_becomes(std::string_view text) {
    return eventually([&] { return state_text() == text; });
  }
  model::AdvertisingStatus advertising() const { return advertising_->snapshot(); }
  std::vector<platform::AdvertiseRequest> announced() const { return dns_sd_->advertised(); }
  std::vector<platform::AdvertiseRequest> withdrawn() const { return dns_sd_->withdrawn(); }

  // Spawns a keeper; the fixture's stop sends the shutdown and joins it.
  void keep(asio::awaitable<void> task) {
    tasks_.push_back(runtime::spawn_task(runtime_.executor(), std::move(task)));
  }

  // Shutdown is sent first so the keepers end. They are joined before the listener's mutex is
  // taken, and only then is the listener stopped.
  ~LanListenerTest() override {
    shutdown_.send(true);
    runtime_.block_on(
        [](std::vector<runtime::TaskHandle<void>>& tasks, LanListenerHandle handle) -> asio::awaitable<void> {
          for (auto& task : tasks) (void)co_await task.join();
          // A test that never called `make` has no listener to stop.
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
  std::shared_ptr<CountingAdapters> counter_ = std::make_shared<CountingAdapters>(adapter_source_);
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

  // Retries start from 20 ms and are capped at 300 ms; the shutdown subscription ends the loop at
  // teardown.
  keep(retry_lan_bind(handle, 20ms, 300ms, shutdown_.subscribe()));
  const auto retries = [&] { return capture.find("hub_core::lan::server", "bind retry failed"); };
  ASSERT_TRUE(eventually([&] { return retries().size() >= 6; }));
  std::vector<std::string> delays;
  for (const auto& event : retries()) delays.push_back(event.field_value("delay_ms").value_or("?"));
  // More than six retries may be logged before the check, so only the first six delays are
  // compared.
  delays.resize(6);
  // The delays double starting from 40: 40, 80, 160, then 320 is clipped to the 300 cap and stays
  // there.
  EXPECT_EQ(delays, (std::vector<std::string>{"40", "80", "160", "300", "300", "300"}));

  // Freeing the port lets the next retry bind the configured port itself.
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
  // Many retries fail, but only one "could not bind" event may be at Error level.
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
  EXPECT_EQ(announced(), std::vector{announcement(port)});
  EXPECT_EQ(advertising(), advertised_status(port));
  // With revision 2, the branch is assigned to hub-2, so supervision must stop this hub's listener
  // and withdraw its announcement.
  assign("hub-2", 2);
  ASSERT_TRUE(state_becomes("not_assigned"));
  // The handshake yields an empty name because the connect is refused.
  EXPECT_EQ(served_name(port), "");  // the socket is closed
  EXPECT_EQ(withdrawn(), announced());
  EXPECT_EQ(dns_sd_->live_count(), 0u);
  EXPECT_EQ(advertising(), model::AdvertisingStatus{});

  assign("hub-1", 3);
  // The announcement follows the listening state.
  ASSERT_TRUE(eventually([&] { return listening_port() != 0 && advertising().advertising; }));
  EXPECT_EQ(served_name(listening_port()), cert::lan_hostname("hub-1"));
  // The listener rebinds, possibly on another port, so the second announcement is checked against
  // the current port.
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_EQ(announced()[1], announcement(listening_port()));
  EXPECT_EQ(advertising(), advertised_status(listening_port()));
}

TEST_F(LanListenerTest, TheSupervisionRefreshRetriesARefusedAnnouncement) {
  pair();
  install(cert::lan_hostname("hub-1"));
  auto handle = make();
  // Every advertise attempt now fails with this error, while the socket itself still binds and
  // serves.
  dns_sd_->set_advertise_error("DNS_SD_REGISTER_STATUS:5");
  change(false);
  const std::uint16_t port = listening_port();
  ASSERT_NE(port, 0);  // the listener serves without its announcement
  EXPECT_EQ(advertising(),
            (model::AdvertisingStatus{false, std::nullopt, std::nullopt, "DNS_SD_REGISTER_STATUS:5"}));
  EXPECT_EQ(dns_sd_->live_count(), 0u);

  dns_sd_->set_advertise_error("");
  const auto wake = std::make_shared<runtime::Notify>();
  // The trailing 20 ms sets the supervision refresh period, which retries the refused
  // announcement.
  keep(supervise_lan_listener(handle, wake, cloud_->watch_assignment(), shutdown_.subscribe(), 20ms));
  ASSERT_TRUE(eventually([&] { return advertising().advertising; }));
  EXPECT_EQ(advertising(), advertised_status(port));
  ASSERT_EQ(announced().size(), 2u);
  EXPECT_EQ(announced()[1], announcement(port));

  // Later refreshes find the same addresses on the same port: nothing is announced anew.
  const int listed = counter_->listings();
  // Three more adapter listings mean at least three refreshes ran; none of them may add an
  // announcement or a live record.
  ASSERT_TRUE(eventually([&] { return counter_->listings() >= listed + 3; }));
  EXPECT_EQ(announced().size(), 2u);
  EXPECT_EQ(dns_sd_->live_count(), 1u);
}

TEST_F(LanListenerTest, AssignedWithoutACertificateWaitsForOne) {
  pair(false);
  auto handle = make();
  // The state starts as not-assigned, so the assignment below must move it to `no_certificate`
  // rather than listening.
  set_lan_status(*listen_state_, LanNotAssigned{});
  const auto wake = std::make_shared<runtime::Notify>();
  keep(supervise_lan_listener(handle, wake, cloud_->watch_assignment(), shutdown_.subscribe()));
  assign("hub-1", 1);
  ASSERT_TRUE(state_becomes("no_certificate"));

  // The worker, woken by the change, installs one: the hook starts the listener.
  install(cert::lan_hostname("hub-1"));
  // This call stands in for the hook the certificate worker runs after installing a leaf.
  change(false);
  EXPECT_NE(listening_port(), 0);
}

TEST_F(LanListenerTest, CertificateChanges) {
  pair();
  // This first leaf expires one hour after `kCertNowS`.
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
  EXPECT_EQ(announced(), std::vector{announcement(port)});  // nothing to announce anew

  // Past its expiry the worker clears it and reports it gone.
  clock_->set_ms((test::kCertNowS + 7200) * 1000);
  resolver_->clear_resolver_cert();
  change(true);
  EXPECT_EQ(state_text(), "certificate_invalid HUB_CERT_EXPIRED");
  EXPECT_EQ(served_name(port), "");
  EXPECT_EQ(withdrawn(), announced());
  EXPECT_EQ(advertising(), model::AdvertisingStatus{});

  install(cert::lan_hostname("hub-1"), test::kCertNowS + 86'400);
  change(false);
  EXPECT_NE(listening_port(), 0);
  EXPECT_EQ(advertising(), advertised_status(listening_port()));
  EXPECT_EQ(dns_sd_->live_count(), 1u);

  // Another Hub's certificate cleared before its expiry: no certificate, not an expiry.
  resolver_->clear_resolver_cert();
  change(true);
  EXPECT_EQ(state_text(), "no_certificate");
}

TEST_F(LanListenerTest, WithoutTheAssignmentRuleItServesWheneverReady) {
  pair(false);
  install(cert::lan_hostname("hub-1"));
  // Passing false turns off `require_branch_assignment` for the advertiser's config.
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
