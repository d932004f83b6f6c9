// The certificate worker: the one long-running task that keeps the LAN
// listener supplied with a certificate the cloud issued for this Hub's LAN
// host name. Each pass reads the credential, expires an installed
// certificate whose time has passed, drops another Hub's certificate,
// decides whether to request one, prepares the key and signing request on the
// blocking pool, asks the cloud, polls while the cloud says pending, verifies
// and installs what it issues, tells the listener, and waits on the
// configured schedules.
//
// The worker ends only when its client cannot be built or the shutdown watch
// changes; every other failure is counted and waited out. Waits and cloud
// calls are raced against the shutdown watch; the key job and the change hook
// run to their end. Log target `hub_core::cert::worker`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::cert {

struct CertWorkerConfig {
  std::vector<std::chrono::milliseconds> poll_backoff;     // waits before the polls of a pending request
  std::vector<std::chrono::milliseconds> failure_backoff;  // waits after a failure
  std::chrono::milliseconds recheck_interval{};            // the idle wait
  std::chrono::milliseconds renew_window{};                // renew with at most this much left
  std::chrono::milliseconds request_timeout{};             // each cloud call; 0 means 30 s
  ClockHandle clock;
};

// Polls 10, 20, 40, 80, 160, 320, 600 s; failures 10, 30, 60, 300, 600 s;
// recheck 3600 s; renew window 30 days; request limit 30 s; the system clock.
CertWorkerConfig default_cert_worker_config();

// Called with `expired` true when the certificate in service went away
// (expired, or another Hub's), false when a new one was installed; the
// worker awaits the action it returns.
using CertChangeHook = std::function<boost::asio::awaitable<void>(bool expired)>;

struct CertWorkerContext {
  std::filesystem::path cert_path;
  std::filesystem::path key_path;
  CertWorkerConfig config;
  std::shared_ptr<cloud::CloudLink> cloud_link;
  std::shared_ptr<DynamicCertResolver> resolver;
  std::shared_ptr<CertStatus> status;
  std::shared_ptr<runtime::Notify> cert_worker_wake;
  std::shared_ptr<const CertChangeHook> cert_change_hook;  // optional
  bool require_branch_assignment = true;
  runtime::ShutdownReceiver shutdown;
  runtime::BlockingPool* pool = nullptr;  // runs the key job; outlives the worker
  std::shared_ptr<const platform::SecretSealer> sealer = platform::user_secret_sealer();
};

boost::asio::awaitable<void> run_cert_worker(CertWorkerContext context);

struct KeyAndCsr {
  LanKeyPair key;
  std::string csr_pem;
};

// Blocking: `load_or_create_lan_key`, then `build_hub_csr`.
std::expected<KeyAndCsr, CertError> prepare_key_and_csr(const platform::SecretSealer& sealer,
                                                        const std::filesystem::path& key_path,
                                                        const std::string& hostname);

// `prepare_key_and_csr` as one job on `pool`; a job that ends without a result
// is `KeyStore` "KEY_TASK_FAILED".
boost::asio::awaitable<std::expected<KeyAndCsr, CertError>> lan_key_and_csr_blocking(
    runtime::BlockingPool& pool, std::shared_ptr<const platform::SecretSealer> sealer,
    std::filesystem::path key_path, std::string hostname);

// Clears an installed certificate whose expiry has passed, marks the status
// failed with "HUB_CERT_EXPIRED" and tells the listener.
boost::asio::awaitable<void> expire_installed_cert(const CertWorkerContext& context,
                                                   std::optional<std::string> hostname);

// Whether a certificate must be requested for `expected`: none installed,
// another Hub's, or one within the renew window of its expiry.
bool cert_needs_issuance(const CertWorkerContext& context, const std::string& expected);

// Records a failure: only the error while a valid certificate is in service
// (unless `force`), else the status becomes failed.
void note_cert_failure(const CertWorkerContext& context, const std::string& hostname, std::string error,
                       bool force);

boost::asio::awaitable<void> notify_cert_listener(const CertWorkerContext& context, bool expired);

// The list element for the `count`-th wait (count ≥ 1), the last one past the
// end, 600 s for an empty list.
std::chrono::milliseconds backoff_delay(const std::vector<std::chrono::milliseconds>& list,
                                        std::uint32_t count);

// Adds one, never wrapping.
void saturating_increment(std::uint32_t& counter);

}  // namespace hub_core::cert
