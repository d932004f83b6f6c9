// `CertStatus`: what the hub reports about its LAN certificate (host name,
// expiry, last error, kind) in both health replies.
//
// Shared by the LAN start, the certificate worker and the health routes; any
// thread may call any operation. Each operation reads the clock first, then
// holds the one mutex for a few copies. The kind of an installed certificate
// follows its expiry: issued while more than the renew window is left,
// expiring within it, failed from the expiry on.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "hub-core/model/enums.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::cert {

using model::CertStatusKind;

inline constexpr std::int64_t kDefaultRenewWindowMs = 2'592'000'000;  // 30 days

// The kind of a certificate expiring at `not_after_ms`, seen at `now_ms`.
CertStatusKind cert_kind_by_expiry(std::int64_t now_ms, std::int64_t not_after_ms, std::int64_t window_ms);

// `b - a` clamped to the signed 64-bit range.
std::int64_t saturating_sub(std::int64_t b, std::int64_t a);

class CertStatus {
 public:
  CertStatus(ClockHandle clock, std::chrono::milliseconds renew_window);

  // Host name set, kind pending; expiry and error kept.
  void set_cert_pending(std::string hostname);
  // Host name replaced (also by none); nothing else changes.
  void set_cert_hostname(std::optional<std::string> hostname);
  // Host name replaced when given; expiry set, error cleared, kind by the
  // expiry (failed with "HUB_CERT_EXPIRED" when already past).
  void set_cert_installed(std::optional<std::string> hostname, std::int64_t not_after_ms);
  // Host name and expiry replaced when given; kind failed with `error`.
  void update_cert_status(std::optional<std::string> hostname, std::optional<std::int64_t> not_after_ms,
                          std::string error);
  // Error set; the kind follows the expiry when one is stored, else stays.
  void record_cert_error(std::string error);
  // Host name replaced; kind none; expiry and error cleared.
  void reset_cert_status(std::optional<std::string> hostname);

  // A copy for the health replies, the kind recomputed from the expiry for an
  // issued or expiring certificate; the stored status does not change.
  model::CertStatus cert_status_snapshot() const;

 private:
  const ClockHandle clock_;
  const std::int64_t renew_window_ms_;

  mutable std::mutex mutex_;
  std::optional<std::int64_t> not_after_ms_;
  std::optional<std::string> hostname_;
  std::optional<std::string> last_error_;
  CertStatusKind kind_ = CertStatusKind::None;
};

}  // namespace hub_core::cert
