/*
 * Drives run_cert_worker against a fake cloud server, a test PKI, a sealed key on disk and one
 * ManualClock shared by the link, resolver, status and config, so moving the clock ages every
 * certificate at once. Each TEST_F sets replies and config, then run_worker spawns the worker,
 * runs the scenario coroutine, sends shutdown and joins. The change hook records each call's
 * expired flag and the POST count at that moment. Poll and failure lists default to one hour, so
 * any wait a test does not plan for lasts until shutdown.
 */
#include "hub-core/cert/cert_worker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "hub-core/cert/cert_client.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::FakeHttpReply;

constexpr std::int64_t kNowS = 1'800'000'000;
constexpr std::int64_t kNowMs = kNowS * 1000;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kDayMs = kDay * 1000;

// Counts past the list end, up to UINT32_MAX, all give the last element, and the counter stops at
// its maximum instead of wrapping to 0.
TEST(CertWorkerSchedule, BackoffDelayAndCounters) {
  const std::vector<milliseconds> list = {10ms, 30ms, 60ms};
  EXPECT_EQ(backoff_delay(list, 1), 10ms);
  EXPECT_EQ(backoff_delay(list, 3), 60ms);
  EXPECT_EQ(backoff_delay(list, 4), 60ms);
  EXPECT_EQ(backoff_delay(list, std::numeric_limits<std::uint32_t>::max()), 60ms);
  EXPECT_EQ(backoff_delay({}, 1), 600s);
  const auto defaults = default_cert_worker_config();
  std::vector<milliseconds> polls;
  // Nine polls show the last element repeating after the seven-step list.
  for (std::uint32_t n = 1; n <= 9; ++n) polls.push_back(backoff_delay(defaults.poll_backoff, n));
  EXPECT_EQ(polls, (std::vector<milliseconds>{10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s, 600s}));
  std::vector<milliseconds> failures;
  for (std::uint32_t n = 1; n <= 7; ++n) failures.push_back(backoff_delay(defaults.failure_backoff, n));
  EXPECT_EQ(failures, (std::vector<milliseconds>{10s, 30s, 60s, 300s, 600s, 600s, 600s}));
  EXPECT_EQ(defaults.recheck_interval, 3600s);
  EXPECT_EQ(defaults.renew_window, 2'592'000s);
  EXPECT_EQ(defaults.request_timeout, 30s);

  std::uint32_t counter = std::numeric_limits<std::uint32_t>::max() - 1;
  saturating_increment(counter);
  saturating_increment(counter);
  EXPECT_EQ(counter, std::numeric_limits<std::uint32_t>::max());
}

// Builds a fake reply with only status and body set.
FakeHttpReply json_reply(unsigned status, std::string body) {
  FakeHttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeHttpReply issued_reply(const std::string& pem, const std::optional<std::string>& chain = std::nullopt) {
  return json_reply(200, testing::issued_certificate_body(pem, chain));
}

// A pending answer, which sends the worker into its poll loop.
const FakeHttpReply kPending = json_reply(200, R"({"status":"pending","requestId":"r-1"})");

// A sealer that throws, as a fault inside the key job would.
class ThrowingSealer final : public platform::SecretSealer {
 public:
  // Both directions throw, so the key job fails whether it loads or creates the key.
  std::expected<platform::SealedBytes, std::string> protect(std::span<const std::uint8_t>,
                                                            std::span<const std::uint8_t>) const override {
    throw std::runtime_error("sealer fault");
  }
  std::expected<platform::SealedBytes, std::string> unprotect(std::span<const std::uint8_t>,
                                                              std::span<const std::uint8_t>) const override {
    throw std::runtime_error("sealer fault");
  }
};

class CertWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is generated and stored sealed up front, so the worker loads this key and mint can
    // certify its public key.
    auto key = generate_lan_key();
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    ASSERT_TRUE(store_sealed_key(*sealer_, *key_, key_path_));
    auto store =
        std::make_shared<cloud::FileCredentialStore>(dir_.path() / "data" / "credential.bin", sealer_);
    // The link uses the fixture clock and the fake server's origin, which is also where the
    // worker's client sends its requests.
    auto link = cloud::new_cloud_link(cloud_.origin(), store, {.clock = clock_});
    ASSERT_TRUE(link);
    link_ = *link;
    // Every test starts paired and assigned as hub-1.
    pair_as("hub-1");
    // One-hour waits stall any unplanned retry until shutdown, which keeps request counts exact.
    config_.poll_backoff = {1h};
    config_.failure_backoff = {1h};
    config_.recheck_interval = 1h;
    // Matches the window status_ is built with, so the worker's issuance decision and the status
    // kind agree.
    config_.renew_window = milliseconds(30 * kDayMs);
    config_.request_timeout = 10s;
    config_.clock = clock_;
  }

  void pair_as(const std::string& hub_id) {
    link_->set_credential({hub_id, "tok-" + hub_id, "biz-1", "br-1", "Counter", "2026-01-01T00:00:00Z"});
    // Each assignment carries a higher revision than the one before.
    link_->apply_assignment({"br-1", hub_id, "Counter", ++revision_});
  }

  std::string path(const std::string& hub_id = "hub-1") const { return cert_path(hub_id); }
  std::string host(const std::string& hub_id = "hub-1") const { return lan_hostname(hub_id); }

  std::string mint(const std::string& name, std::int64_t not_after_s, bool from_intermediate = false) const {
    // Valid from a day before kNowS, so verification at kNowMs accepts the start time.
    auto wanted = testing::leaf_for(name, kNowS - kDay, not_after_s);
    wanted.from_intermediate = from_intermediate;
    return pki_.issue(lan_public_key_der(*key_), wanted);
  }

  // Puts a certificate for `name` into service as the LAN start would.
  void install(const std::string& name, std::int64_t not_after_s) {
    // Verified at kNowMs whatever the clock shows; the status kind, though, comes from the fixture
    // clock's current time.
    auto verified = verify_issued_certificate(mint(name, not_after_s), std::nullopt, *key_, name, kNowMs);
    ASSERT_TRUE(verified) << cert_error_code(verified.error());
    resolver_->install_resolver_cert(verified->certified_key, verified->not_after_ms, verified->hostname);
    status_->set_cert_installed(verified->hostname, verified->not_after_ms);
  }

  std::vector<testing::RecordedRequest> requests(const std::string& method) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : cloud_.requests()) {
      // Works on a copy of the recorded requests, so the list can be read while the worker runs.
      if (r.method == method) out.push_back(std::move(r));
    }
    return out;
  }

  std::vector<bool> hook_calls() const {
    // Takes the same lock as the hook, which runs inside the worker.
    std::lock_guard lock(hook_mutex_);
    return hook_calls_;
  }

  // Polls `done` every few milliseconds for up to 10 s.
  static asio::awaitable<bool> eventually(std::function<bool()> done) {
    // 2000 rounds of 5 ms make the 10 s limit; one last check follows the final sleep.
    for (int i = 0; i < 2000; ++i) {
      if (done()) co_return true;
      co_await testing::sleep_for(5ms);
    }
    co_return done();
  }

  // Runs the worker while `scenario` runs, then stops it; true when the
  // worker ended after the stop.
  bool run_worker(std::function<asio::awaitable<void>()> scenario) {
    auto [sender, receiver] = runtime::make_shutdown_watch();
    // posts_at_hook_ lets a test prove the listener was told before any POST was sent.
    auto hook = [this](bool expired) -> asio::awaitable<void> {
      std::lock_guard lock(hook_mutex_);
      hook_calls_.push_back(expired);
      posts_at_hook_.push_back(requests("POST").size());
      co_return;
    };
    // worker_sealer_, when set, replaces only the worker's sealer; the key on disk stays sealed
    // with sealer_.
    CertWorkerContext context{
        .cert_path = cert_path_,
        .key_path = key_path_,
        .config = config_,
        .cloud_link = link_,
        .resolver = resolver_,
        .status = status_,
        .cert_worker_wake = wake_,
        .cert_change_hook = std::make_shared<const CertChangeHook>(std::move(hook)),
        .require_branch_assignment = require_assignment_,
        .shutdown = receiver,
        .pool = &rig_.pool(),
        .sealer = worker_sealer_ ? worker_sealer_ : sealer_,
    };

    // Captures by reference; rig_.run runs it to its end before run_worker returns, so context,
    // sender and scenario outlive it.
    auto body = [&]() -> asio::awaitable<bool> {
      auto worker =
          runtime::spawn_task(co_await asio::this_coro::executor, run_cert_worker(std::move(context)));
      co_await scenario();
      // Shutdown comes only after the scenario has made its checks.
      sender.send(true);
      auto joined = co_await worker.join();
      co_return joined.has_value();
    };
    return rig_.run(body());
  }

  testing::TempDir dir_;
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal" / "seal.key");
  std::shared_ptr<const platform::SecretSealer> worker_sealer_;
  std::filesystem::path key_path_ = dir_.path() / "data" / "key.enc";
  std::filesystem::path cert_path_ = dir_.path() / "data" / "cert.pem";
  testing::FakeHttpServer cloud_;
  testing::TestPki pki_;
  std::optional<LanKeyPair> key_;
  // Starts at kNowMs; tests move it with set_ms or advance it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNowMs);
  std::shared_ptr<cloud::CloudLink> link_;
  std::int64_t revision_ = 0;
  CertWorkerConfig config_;
  std::shared_ptr<DynamicCertResolver> resolver_ = std::make_shared<DynamicCertResolver>(clock_);
  std::shared_ptr<CertStatus> status_ = std::make_shared<CertStatus>(clock_, milliseconds(30 * kDayMs));
  std::shared_ptr<runtime::Notify> wake_ = std::make_shared<runtime::Notify>();
  bool require_assignment_ = true;
  mutable std::mutex hook_mutex_;
  std::vector<bool> hook_calls_;
  std::vector<std::size_t> posts_at_hook_;
  testing::AsyncRig rig_{2, 2};
};

// Uses the server's receipt times, so it measures real waits, not the manual clock.
milliseconds gap(const testing::RecordedRequest& a, const testing::RecordedRequest& b) {
  return std::chrono::duration_cast<milliseconds>(b.received_at - a.received_at);
}

TEST_F(CertWorkerTest, FirstRunStoresAKeyRequestsAtOnceAndPollsAlongTheList) {
  // Forces the worker to create and seal a new key, which is checked after the run.
  std::filesystem::remove(key_path_);
  // Three steps, so the gaps show both the growth and the repeat of the last element.
  config_.poll_backoff = {40ms, 80ms, 160ms};
  cloud_.set_replies("POST", path(), {kPending});
  cloud_.set_replies("GET", path(), {kPending});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto polled_check = [&] { return requests("GET").size() >= 5; };
    const bool polled = co_await eventually(std::move(polled_check));
    EXPECT_TRUE(polled);
  });
  EXPECT_TRUE(ended);

  auto stored = load_sealed_key(*sealer_, key_path_);
  ASSERT_TRUE(stored && *stored);
  const auto posts = requests("POST");
  const auto gets = requests("GET");
  ASSERT_EQ(posts.size(), 1u);
  ASSERT_GE(gets.size(), 5u);
  EXPECT_EQ(posts[0].header("x-hub-token"), "tok-hub-1");
  EXPECT_EQ(posts[0].header("origin"), cloud_.origin());
  // The signing request travels as PEM with CRLF line ends, escaped inside the JSON body.
  EXPECT_TRUE(posts[0].body.starts_with(
      R"({"businessId":"biz-1","csrPem":"-----BEGIN CERTIFICATE REQUEST-----\r\n)"));
  EXPECT_EQ(gets[0].target, path() + "?businessId=biz-1");
  // Timers never fire early: each wait is at least its list value.
  EXPECT_GE(gap(posts[0], gets[0]), 40ms);
  EXPECT_GE(gap(gets[0], gets[1]), 80ms);
  EXPECT_GE(gap(gets[1], gets[2]), 160ms);
  // The fourth and fifth waits reuse 160 ms, the last element.
  EXPECT_GE(gap(gets[2], gets[3]), 160ms);
  EXPECT_GE(gap(gets[3], gets[4]), 160ms);

  const auto snap = status_->cert_status_snapshot();
  // Still pending at shutdown, with the host name taken from the credential.
  EXPECT_EQ(snap.status, CertStatusKind::Pending);
  EXPECT_EQ(snap.hostname, host());
}

TEST_F(CertWorkerTest, PolledIssuanceIsVerifiedInstalledAndAnnounced) {
  config_.poll_backoff = {20ms};
  // Ninety days is far outside the 30 day window, so after the install the worker idles.
  const std::string leaf = mint(host(), kNowS + 90 * kDay, true);
  cloud_.set_replies("POST", path(), {kPending});
  // The first poll answers pending, the second issues with the intermediate as chain.
  cloud_.set_replies("GET", path(), {kPending, issued_reply(leaf, pki_.intermediate_pem())});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto installed_check = [&] { return !hook_calls().empty(); };
    const bool installed = co_await eventually(std::move(installed_check));
    EXPECT_TRUE(installed);
    co_await testing::sleep_for(100ms);  // the worker idles now: nothing more is sent
  });
  EXPECT_TRUE(ended);
  // Exactly one announcement, with expired false for a new certificate.
  EXPECT_EQ(hook_calls(), std::vector<bool>{false});
  EXPECT_EQ(requests("POST").size(), 1u);
  EXPECT_EQ(requests("GET").size(), 2u);
  // The certificate file holds the trimmed leaf, then the trimmed chain, each ending in a newline.
  EXPECT_EQ(testing::read_file(cert_path_), std::string(trim_white_space(leaf)) + "\n" +
                                                std::string(trim_white_space(pki_.intermediate_pem())) +
                                                "\n");
  EXPECT_EQ(resolver_->resolver_hostname(), host());
  EXPECT_NE(resolver_->resolve_lan_cert(), nullptr);
  const auto snap = status_->cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Issued);
  EXPECT_EQ(snap.last_error, std::nullopt);
}

TEST_F(CertWorkerTest, FailureWaitsFollowTheListAndAQuietPassResetsThem) {
  // A third failure in a row would wait an hour and stall the test.
  config_.failure_backoff = {40ms, 80ms, 1h};
  const std::int64_t expiry_s = kNowS + 90 * kDay;
  // Two server errors, then an issuance: failure waits of 40 and 80 ms come before the third POST.
  cloud_.set_replies(
      "POST", path(),
      {json_reply(500, "down"), json_reply(503, "down"), issued_reply(mint(host(), expiry_s))});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto installed_check = [&] { return hook_calls().size() == 1; };
    const bool installed = co_await eventually(std::move(installed_check));
    EXPECT_TRUE(installed);
    const auto first = requests("POST");
    EXPECT_EQ(first.size(), 3u);
    if (first.size() == 3) {
      EXPECT_GE(gap(first[0], first[1]), 40ms);
      EXPECT_GE(gap(first[1], first[2]), 80ms);
    }
    // Inside the renew window: the next pass (woken) requests again, and its
    // failures start the list from the top.
    cloud_.set_replies("POST", path(), {json_reply(500, "down"), json_reply(500, "down"), kPending});
    // Exactly 30 days before expiry, so the <= check asks for a new certificate.
    clock_->set_ms(expiry_s * 1000 - 30 * kDayMs);
    // Ends the hour-long idle wait at once.
    wake_->notify_one();
    // Six POSTs in all: the second round again waits 40 then 80 ms, since the install and the idle
    // reset the failure count.
    auto again_check = [&] {
      return requests("POST").size() == 6 &&
             status_->cert_status_snapshot().status == CertStatusKind::Pending;
    };
    const bool again = co_await eventually(std::move(again_check));
    EXPECT_TRUE(again);
  });
  EXPECT_TRUE(ended);
  const auto snap = status_->cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Pending);
  // The last failed request's error survives: the old certificate was still in service, so only
  // the error was recorded, and pending keeps it.
  EXPECT_EQ(snap.last_error, "HUB_CERT_REQUEST_FAILED:500:down");
}

TEST_F(CertWorkerTest, ExpiredCertificateLeavesBeforeAnyRequestAlsoUnpaired) {
  // Both rounds share the server and status, so counts are taken relative to posts_before.
  for (const bool paired : {true, false}) {
    SCOPED_TRACE(paired);
    hook_calls_.clear();
    posts_at_hook_.clear();
    if (!paired) {
      // A fresh store at another path holds no credential, so this link is unpaired.
      auto store =
          std::make_shared<cloud::FileCredentialStore>(dir_.path() / "other" / "credential.bin", sealer_);
      link_ = *cloud::new_cloud_link(cloud_.origin(), store, {.clock = clock_});
    }
    // Reset first so set_cert_installed sees one day left, not an expiry already reached.
    clock_->set_ms(kNowMs);
    install(host(), kNowS + kDay);
    // Exactly at not_after, which the worker treats as expired.
    clock_->set_ms((kNowS + kDay) * 1000);
    cloud_.set_replies("POST", path(), {kPending});
    const std::size_t posts_before = requests("POST").size();
    const bool ended = run_worker([&]() -> asio::awaitable<void> {
      auto expired_check = [&] { return !hook_calls().empty(); };
      const bool expired = co_await eventually(std::move(expired_check));
      EXPECT_TRUE(expired);
      if (paired) {
        auto requested_check = [&] {
          return status_->cert_status_snapshot().status == CertStatusKind::Pending;
        };
        const bool requested = co_await eventually(std::move(requested_check));
        EXPECT_TRUE(requested);
      } else {
        co_await testing::sleep_for(100ms);
      }
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(hook_calls(), std::vector<bool>{true});
    // The POST count seen by the hook equals the count before the run, so the expiry came before
    // any request.
    EXPECT_EQ(posts_at_hook_, std::vector<std::size_t>{posts_before});
    EXPECT_EQ(resolver_->resolver_not_after(), std::nullopt);
    const auto snap = status_->cert_status_snapshot();
    EXPECT_EQ(snap.last_error, "HUB_CERT_EXPIRED");
    // The installed host name survives even unpaired, where the expiry passes no host name.
    EXPECT_EQ(snap.hostname, host());
    // Paired, the pass goes on to request and pending keeps the expiry error; unpaired, the status
    // stays failed.
    EXPECT_EQ(snap.status, paired ? CertStatusKind::Pending : CertStatusKind::Failed);
    if (!paired) {
      EXPECT_EQ(requests("POST").size(), posts_before);
    }
  }
}

TEST_F(CertWorkerTest, AnotherHubsCertificateIsClearedAndTheListenerTold) {
  logging::LogCapture capture;
  // A certificate for hub-2's name inside the hub domain, with 90 days left.
  install(host("hub-2"), kNowS + 90 * kDay);
  cloud_.set_replies("POST", path(), {kPending});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto requested_check = [&] { return status_->cert_status_snapshot().status == CertStatusKind::Pending; };
    const bool requested = co_await eventually(std::move(requested_check));
    EXPECT_TRUE(requested);
  });
  EXPECT_TRUE(ended);
  // Told once, with expired true, when the foreign certificate is cleared; nothing is installed
  // afterwards.
  EXPECT_EQ(hook_calls(), std::vector<bool>{true});
  EXPECT_EQ(resolver_->resolver_not_after(), std::nullopt);
  EXPECT_TRUE(
      capture.contains(logging::Level::Info, "hub_core::cert::worker",
                       "installed LAN certificate belongs to another Hub; clearing before re-issuance"));
  EXPECT_EQ(capture.find("hub_core::cert::worker", "belongs to another Hub").at(0).field_value("expected"),
            host());
  const auto snap = status_->cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Pending);
  // Reset cleared the error before the request went pending.
  EXPECT_EQ(snap.last_error, std::nullopt);
}

TEST_F(CertWorkerTest, CertificateOutsideTheDomainServesUntilTheRenewWindow) {
  // A host outside the hub domain is not treated as another Hub's certificate, so it is kept.
  const std::string outside = "till-gateway.example.com";
  install(outside, kNowS + 40 * kDay);
  cloud_.set_replies("POST", path(), {kPending});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    co_await testing::sleep_for(150ms);
    // Forty days left is outside the window, so no request is sent.
    EXPECT_TRUE(requests("POST").empty());
    clock_->set_ms((kNowS + 10 * kDay) * 1000);  // exactly 30 days left
    wake_->notify_one();
    auto requested_check = [&] { return !requests("POST").empty(); };
    const bool requested = co_await eventually(std::move(requested_check));
    EXPECT_TRUE(requested);
  });
  EXPECT_TRUE(ended);
  // The outside certificate is never cleared, so the listener hears nothing and it still serves
  // while the request is pending.
  EXPECT_TRUE(hook_calls().empty());
  EXPECT_EQ(resolver_->resolver_hostname(), outside);
}

TEST_F(CertWorkerTest, WrongNameIssuanceKeepsTheOldCertificate) {
  for (const bool old_one : {true, false}) {
    SCOPED_TRACE(old_one);
    logging::LogCapture capture;
    // Each round starts with an empty resolver and status, since the fixture is shared.
    resolver_->clear_resolver_cert();
    status_->reset_cert_status(std::nullopt);
    // Ten days left is inside the window, so the worker requests at once.
    if (old_one) install(host(), kNowS + 10 * kDay);
    // The cloud issues for hub-2's name, which must fail the name check.
    cloud_.set_replies("POST", path(), {issued_reply(mint(host("hub-2"), kNowS + 90 * kDay))});
    const std::size_t before = requests("POST").size();
    const bool ended = run_worker([&]() -> asio::awaitable<void> {
      auto warned_check = [&] {
        return capture.contains(logging::Level::Warn, "hub_core::cert::worker",
                                "issued certificate failed verification; keeping old cert");
      };
      const bool warned = co_await eventually(std::move(warned_check));
      EXPECT_TRUE(warned);
    });
    EXPECT_TRUE(ended);
    // Only one request, because the failure wait that follows lasts an hour.
    EXPECT_EQ(requests("POST").size(), before + 1);
    auto warn = capture.find("hub_core::cert::worker", "issued certificate failed verification");
    ASSERT_FALSE(warn.empty());
    EXPECT_EQ(warn[0].field_value("error"), "HUB_CERT_HOSTNAME_MISMATCH");
    const auto snap = status_->cert_status_snapshot();
    EXPECT_EQ(snap.last_error, "HUB_CERT_HOSTNAME_MISMATCH");
    // With the old certificate in service only the error is recorded and the kind follows its ten
    // days; without one the status fails.
    EXPECT_EQ(snap.status, old_one ? CertStatusKind::Expiring : CertStatusKind::Failed);
    EXPECT_EQ(resolver_->resolver_hostname(), old_one ? std::optional(host()) : std::nullopt);
    // Nothing was installed or removed, so the listener is never called.
    EXPECT_TRUE(hook_calls().empty());
  }
}

TEST_F(CertWorkerTest, RefusedIssuanceMarksAValidCertificateFailed) {
  logging::LogCapture capture;
  config_.poll_backoff = {20ms};
  // Ten days left: the worker requests, gets pending, then polls.
  install(host(), kNowS + 10 * kDay);
  cloud_.set_replies("POST", path(), {kPending});
  // A failed answer with no error field.
  cloud_.set_replies("GET", path(), {json_reply(200, R"({"status":"failed"})")});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto warned_check = [&] {
      return capture.contains(logging::Level::Warn, "hub_core::cert::worker",
                              "cloud certificate issuance failed");
    };
    const bool warned = co_await eventually(std::move(warned_check));
    EXPECT_TRUE(warned);
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(
      capture.find("hub_core::cert::worker", "cloud certificate issuance failed").at(0).field_value("code"),
      "HUB_CERT_ISSUANCE_FAILED");
  const auto snap = status_->cert_status_snapshot();
  // force makes the status failed although the old certificate is still valid.
  EXPECT_EQ(snap.status, CertStatusKind::Failed);
  EXPECT_EQ(snap.last_error, "HUB_CERT_ISSUANCE_FAILED");
  EXPECT_NE(resolver_->resolve_lan_cert(), nullptr);  // still served until its own expiry
}

TEST_F(CertWorkerTest, RepairingWhilePendingGivesThePollUp) {
  config_.poll_backoff = {30ms};
  // With the assignment check off, the new credential alone decides the next request.
  require_assignment_ = false;
  cloud_.set_replies("POST", path(), {kPending});
  cloud_.set_replies("GET", path(), {kPending});
  cloud_.set_replies("POST", path("hub-9"), {kPending});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto polled_check = [&] { return !requests("GET").empty(); };
    const bool polled = co_await eventually(std::move(polled_check));
    EXPECT_TRUE(polled);
    // Changing the hub id while a poll waits makes the poll loop give up at its next step.
    link_->set_credential({"hub-9", "tok-9", "biz-1", "br-1", "Counter", "2026-01-01T00:00:00Z"});
    auto moved_check = [&] { return requests("POST").size() == 2; };
    const bool moved = co_await eventually(std::move(moved_check));
    EXPECT_TRUE(moved);
  });
  EXPECT_TRUE(ended);
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  // The second request goes to hub-9's path with hub-9's token.
  EXPECT_EQ(posts[1].target, path("hub-9"));
  EXPECT_EQ(posts[1].header("x-hub-token"), "tok-9");
  // The new pass sets the host name from the new credential.
  EXPECT_EQ(status_->cert_status_snapshot().hostname, host("hub-9"));
}

TEST_F(CertWorkerTest, WakeEndsIdleAndPollWaitsButNotFailureWaits) {
  // Ninety days left, so the first pass idles for the hour-long recheck.
  install(host(), kNowS + 90 * kDay);
  cloud_.set_replies("POST", path(), {kPending});
  cloud_.set_replies("GET", path(), {json_reply(200, R"({"status":"none"})")});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    co_await testing::sleep_for(100ms);
    EXPECT_TRUE(cloud_.requests().empty());
    // Thirty days left now, inside the window.
    clock_->set_ms((kNowS + 60 * kDay) * 1000);
    wake_->notify_one();  // ends the idle wait
    auto requested_check = [&] { return requests("POST").size() == 1; };
    const bool requested = co_await eventually(std::move(requested_check));
    EXPECT_TRUE(requested);
    wake_->notify_one();  // ends the poll wait; "none" then fails the pass
    auto polled_check = [&] { return requests("GET").size() == 1; };
    const bool polled = co_await eventually(std::move(polled_check));
    EXPECT_TRUE(polled);
    co_await testing::sleep_for(50ms);
    wake_->notify_one();  // does not end the failure wait
    co_await testing::sleep_for(300ms);
    // Still one POST, because the hour-long failure wait went on after the wake.
    EXPECT_EQ(requests("POST").size(), 1u);
  });
  EXPECT_TRUE(ended);
}

TEST_F(CertWorkerTest, UnassignedHubOnlyExpires) {
  // The branch is assigned to another hub id, so this hub is not its hub.
  link_->apply_assignment({"br-1", std::string("hub-other"), "Other", ++revision_});
  // One day left is inside the renew window, yet no request is made.
  install(host(), kNowS + kDay);
  cloud_.set_replies("POST", path(), {kPending});
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    co_await testing::sleep_for(100ms);
    EXPECT_TRUE(hook_calls().empty());
    // At the expiry; the wake starts a pass, which expires the certificate before the assignment
    // check.
    clock_->set_ms((kNowS + kDay) * 1000);
    wake_->notify_one();
    auto expired_check = [&] { return !hook_calls().empty(); };
    const bool expired = co_await eventually(std::move(expired_check));
    EXPECT_TRUE(expired);
    co_await testing::sleep_for(100ms);
  });
  EXPECT_TRUE(ended);
  // No request of any kind reached the cloud.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(status_->cert_status_snapshot().last_error, "HUB_CERT_EXPIRED");
}

TEST_F(CertWorkerTest, ShutdownDuringASlowCloudCallEndsTheWorker) {
  FakeHttpReply slow = kPending;
  // The reply head is delayed a minute, and the 120 s timeout keeps the client from giving up
  // first, so only the shutdown race can end the call.
  slow.head_delay = 60s;
  config_.request_timeout = 120s;
  cloud_.set_replies("POST", path(), {slow});
  const auto started = std::chrono::steady_clock::now();
  // The rig's 20 s deadline is far below the reply's delay.
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto sent_check = [&] { return !requests("POST").empty(); };
    const bool sent = co_await eventually(std::move(sent_check));
    EXPECT_TRUE(sent);
  });
  EXPECT_TRUE(ended);
  // Shutdown cancelled the call instead of waiting for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(CertWorkerTest, KeyJobThatDiesIsKeyTaskFailed) {
  logging::LogCapture capture;
  // Only the worker's key job throws; the fixture already sealed its key with the working sealer.
  worker_sealer_ = std::make_shared<ThrowingSealer>();
  const bool ended = run_worker([&]() -> asio::awaitable<void> {
    auto warned_check = [&] {
      return capture.contains(logging::Level::Warn, "hub_core::cert::worker",
                              "failed to prepare Hub key/CSR");
    };
    const bool warned = co_await eventually(std::move(warned_check));
    EXPECT_TRUE(warned);
  });
  EXPECT_TRUE(ended);
  // A job without a result becomes KeyStore with KEY_TASK_FAILED, shown with its code prefix.
  EXPECT_EQ(
      capture.find("hub_core::cert::worker", "failed to prepare Hub key/CSR").at(0).field_value("error"),
      "HUB_CERT_KEY_STORE_FAILED:KEY_TASK_FAILED");
  EXPECT_EQ(status_->cert_status_snapshot().last_error, "HUB_CERT_KEY_STORE_FAILED:KEY_TASK_FAILED");
  // The failure stops the pass before any request.
  EXPECT_TRUE(cloud_.requests().empty());
  // The key stored at setup stays in place.
  EXPECT_TRUE(std::filesystem::exists(key_path_));
}

}  // namespace
}  // namespace hub_core::cert
