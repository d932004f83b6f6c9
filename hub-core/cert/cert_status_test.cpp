/*
 * Tests CertStatus against a ManualClock fixed at kNow. The cases cover the kind at the
 * renew-window boundaries, which fields each operation keeps, how errors interact with a stored
 * expiry, and how snapshots age with the clock while the stored state does not.
 */
#include "hub-core/cert/cert_status.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace hub_core::cert {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::chrono::milliseconds kDefaultWindow{kDefaultRenewWindowMs};

// Gives each case its own clock and status; the test moves the clock through the shared handle.
struct StatusRig {
  explicit StatusRig(std::chrono::milliseconds window = kDefaultWindow)
      : clock(std::make_shared<ManualClock>(kNow)), status(clock, window) {}
  std::shared_ptr<ManualClock> clock;
  CertStatus status;
};

TEST(CertStatus, InstalledKindFollowsTheExpiry) {
  struct Case {
    std::int64_t not_after;
    std::chrono::milliseconds window;
    CertStatusKind kind;
    std::optional<std::string> error;
  };
  // Boundaries: 0 or fewer ms left fails, exactly the window is expiring, one past it is issued. A
  // zero window makes 1 ms left issued, and INT64_MAX exercises the saturating subtraction.
  const Case cases[] = {
      {kNow, kDefaultWindow, CertStatusKind::Failed, "HUB_CERT_EXPIRED"},
      {kNow - 1, kDefaultWindow, CertStatusKind::Failed, "HUB_CERT_EXPIRED"},
      {kNow + 1, kDefaultWindow, CertStatusKind::Expiring, std::nullopt},
      {kNow + 1, std::chrono::milliseconds(0), CertStatusKind::Issued, std::nullopt},
      {kNow + kDefaultRenewWindowMs, kDefaultWindow, CertStatusKind::Expiring, std::nullopt},
      {kNow + kDefaultRenewWindowMs + 1, kDefaultWindow, CertStatusKind::Issued, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), kDefaultWindow, CertStatusKind::Issued, std::nullopt},
  };
  for (const auto& c : cases) {
    StatusRig rig(c.window);
    // An earlier error that set_cert_installed must clear; with no expiry stored yet, it leaves
    // the kind none.
    rig.status.record_cert_error("OLD");
    rig.status.set_cert_installed("hub.example", c.not_after);
    const auto snap = rig.status.cert_status_snapshot();
    EXPECT_EQ(snap.status, c.kind) << c.not_after - kNow;
    EXPECT_EQ(snap.last_error, c.error) << c.not_after - kNow;
    EXPECT_EQ(snap.hostname, "hub.example");
  }
}

TEST(CertStatus, OperationsKeepWhatTheyDoNotName) {
  StatusRig rig;
  rig.status.set_cert_pending("a.example");
  // A nullopt host name keeps a.example from the pending call.
  rig.status.set_cert_installed(std::nullopt, kNow + 1000);
  EXPECT_EQ(rig.status.cert_status_snapshot().hostname, "a.example");

  // With nothing given, update keeps the expiry just installed; pending then keeps both that
  // expiry and the error, so the snapshot still formats not_after.
  rig.status.update_cert_status(std::nullopt, std::nullopt, "HUB_CERT_RATE_LIMITED");
  rig.status.set_cert_pending("b.example");
  auto snap = rig.status.cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Pending);
  EXPECT_EQ(snap.last_error, "HUB_CERT_RATE_LIMITED");
  EXPECT_EQ(snap.not_after, "2027-01-15T08:00:01.000Z");
  EXPECT_EQ(snap.hostname, "b.example");

  rig.status.reset_cert_status("c.example");
  // Reset clears everything except the host name it is given.
  EXPECT_EQ(rig.status.cert_status_snapshot(),
            (model::CertStatus{"c.example", CertStatusKind::None, std::nullopt, std::nullopt}));

  // Without a stored expiry an error leaves the kind alone.
  rig.status.set_cert_pending("c.example");
  rig.status.record_cert_error("CLOUD_UNREACHABLE");
  snap = rig.status.cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Pending);
  EXPECT_EQ(snap.last_error, "CLOUD_UNREACHABLE");

  // A nullopt here clears the stored host name rather than keeping it.
  rig.status.set_cert_hostname(std::nullopt);
  EXPECT_EQ(rig.status.cert_status_snapshot().hostname, std::nullopt);
}

TEST(CertStatus, RecordedErrorKeepsAValidCertificateIssued) {
  StatusRig rig;
  // Two windows left: issued, and the recorded error leaves that kind in place instead of failing
  // it.
  rig.status.set_cert_installed("h", kNow + 2 * kDefaultRenewWindowMs);
  rig.status.record_cert_error("HUB_CERT_HOSTNAME_MISMATCH");
  auto snap = rig.status.cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Issued);
  EXPECT_EQ(snap.last_error, "HUB_CERT_HOSTNAME_MISMATCH");
  // Update always fails the kind, whatever the expiry says.
  rig.status.update_cert_status("h", std::nullopt, "HUB_CERT_ISSUANCE_FAILED");
  EXPECT_EQ(rig.status.cert_status_snapshot().status, CertStatusKind::Failed);
}

TEST(CertStatus, SnapshotsAgeWithTheClockButPendingStays) {
  StatusRig rig;
  // Ten ms beyond the window: issued. After 10 ms exactly the window is left, so expiring. At the
  // expiry itself the snapshot adds HUB_CERT_EXPIRED.
  rig.status.set_cert_installed("h", kNow + kDefaultRenewWindowMs + 10);
  EXPECT_EQ(rig.status.cert_status_snapshot().status, CertStatusKind::Issued);
  rig.clock->advance_ms(10);
  EXPECT_EQ(rig.status.cert_status_snapshot().status, CertStatusKind::Expiring);
  rig.clock->set_ms(kNow + kDefaultRenewWindowMs + 10);
  auto snap = rig.status.cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Failed);
  EXPECT_EQ(snap.last_error, "HUB_CERT_EXPIRED");

  rig.status.record_cert_error("CLOUD_UNREACHABLE");  // applies the rule: stored kind failed now
  // A fresh install clears the error and is expiring with 10 ms left. After the next 10 ms the
  // snapshot reports failed but keeps CLOUD_UNREACHABLE, since the expiry text is only used when
  // no error exists.
  rig.status.set_cert_installed("h", kNow + kDefaultRenewWindowMs + 20);
  rig.status.record_cert_error("CLOUD_UNREACHABLE");
  rig.clock->advance_ms(10);
  EXPECT_EQ(rig.status.cert_status_snapshot().last_error, "CLOUD_UNREACHABLE");

  // Pending is outside the recomputed kinds, so the clock cannot change it.
  rig.status.set_cert_pending("h");
  rig.clock->advance_ms(1'000'000);
  EXPECT_EQ(rig.status.cert_status_snapshot().status, CertStatusKind::Pending);
}

}  // namespace
}  // namespace hub_core::cert
