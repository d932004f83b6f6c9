/*
 * Keeps one mutex-guarded record of the LAN certificate state and derives its kind from the expiry
 * through cert_kind_by_expiry, which uses saturating_sub so the subtraction cannot overflow.
 * Writers that need the time read the injected clock before taking the lock, so the clock call
 * never runs under it. The snapshot recomputes the kind at read time for issued or expiring
 * records, so a certificate ages into expiring or failed without any writer.
 */
#include "hub-core/cert/cert_status.hpp"

#include <limits>
#include <utility>

#include "hub-core/util/time_text.hpp"

namespace hub_core::cert {

namespace {
// The error text stored or reported whenever the expiry alone makes the kind failed.
constexpr std::string_view kExpired = "HUB_CERT_EXPIRED";
}

std::int64_t saturating_sub(std::int64_t b, std::int64_t a) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(b, a, &out)) {
    // Overflow can only happen when the signs differ: with a negative a the true result lies above
    // the maximum, otherwise below the minimum. Example: b = INT64_MAX, a = -1 gives INT64_MAX.
    return a < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

CertStatusKind cert_kind_by_expiry(std::int64_t now_ms, std::int64_t not_after_ms, std::int64_t window_ms) {
  if (now_ms >= not_after_ms) return CertStatusKind::Failed;
  // Example with a 30 day window: exactly 30 days left is expiring, while 30 days and 1 ms left is
  // issued.
  return saturating_sub(not_after_ms, now_ms) > window_ms ? CertStatusKind::Issued : CertStatusKind::Expiring;
}

CertStatus::CertStatus(ClockHandle clock, std::chrono::milliseconds renew_window)
    : clock_(std::move(clock)), renew_window_ms_(renew_window.count()) {}

void CertStatus::set_cert_pending(std::string hostname) {
  std::lock_guard lock(mutex_);
  hostname_ = std::move(hostname);
  kind_ = CertStatusKind::Pending;
}

void CertStatus::set_cert_hostname(std::optional<std::string> hostname) {
  std::lock_guard lock(mutex_);
  hostname_ = std::move(hostname);
}

void CertStatus::set_cert_installed(std::optional<std::string> hostname, std::int64_t not_after_ms) {
  const std::int64_t now = clock_->now_ms();
  std::lock_guard lock(mutex_);
  if (hostname) hostname_ = std::move(hostname);
  not_after_ms_ = not_after_ms;
  last_error_.reset();
  kind_ = cert_kind_by_expiry(now, not_after_ms, renew_window_ms_);
  if (kind_ == CertStatusKind::Failed) last_error_ = std::string(kExpired);
}

void CertStatus::update_cert_status(std::optional<std::string> hostname,
                                    std::optional<std::int64_t> not_after_ms, std::string error) {
  std::lock_guard lock(mutex_);
  if (hostname) hostname_ = std::move(hostname);
  if (not_after_ms) not_after_ms_ = not_after_ms;
  kind_ = CertStatusKind::Failed;
  last_error_ = std::move(error);
}

void CertStatus::record_cert_error(std::string error) {
  const std::int64_t now = clock_->now_ms();
  std::lock_guard lock(mutex_);
  last_error_ = std::move(error);
  // This can move any stored kind, pending or failed included, to whatever the expiry gives.
  if (not_after_ms_) kind_ = cert_kind_by_expiry(now, *not_after_ms_, renew_window_ms_);
}

void CertStatus::reset_cert_status(std::optional<std::string> hostname) {
  std::lock_guard lock(mutex_);
  hostname_ = std::move(hostname);
  kind_ = CertStatusKind::None;
  not_after_ms_.reset();
  last_error_.reset();
}

model::CertStatus CertStatus::cert_status_snapshot() const {
  const std::int64_t now = clock_->now_ms();
  std::lock_guard lock(mutex_);
  model::CertStatus out;
  out.hostname = hostname_;
  out.status = kind_;
  out.last_error = last_error_;
  if (not_after_ms_ && (kind_ == CertStatusKind::Issued || kind_ == CertStatusKind::Expiring)) {
    out.status = cert_kind_by_expiry(now, *not_after_ms_, renew_window_ms_);
    // A recorded error wins over the expiry text; the stored kind stays as it was.
    if (out.status == CertStatusKind::Failed && !out.last_error) out.last_error = std::string(kExpired);
  }
  if (not_after_ms_) out.not_after = format_utc_ms(*not_after_ms_);
  return out;
}

}  // namespace hub_core::cert
