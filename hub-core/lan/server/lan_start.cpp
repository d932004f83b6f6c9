/*
 * Brings up the LAN side in a fixed order: status handles, the action journal then the live store,
 * the relay loop, the TLS configuration and listener, a check of the certificate and key on disk,
 * a first listen, and last the keeper tasks. A failing step logs, writes its reason into the
 * listen state and returns the handle with only the tasks spawned so far, so a store failure
 * leaves no tasks and a TLS failure leaves only the relay. One resolver, made in start_lan, is
 * shared by the TLS configuration, the listener and the certificate worker. The keepers are
 * spawned whether or not the certificate check passed.
 */
#include "hub-core/lan/server/lan_start.hpp"

#include <fmt/format.h>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/relay/relay_loop.hpp"
#include "hub-core/lan/server/lan_key_file.hpp"
#include "hub-core/lan/server/lan_listener.hpp"
#include "hub-core/lan/server/lan_router.hpp"
#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A function-local static, built on first use; the tests look up log lines by this target name.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::server");
  return logger;
}

// Holds references to the start's context and handle, so spawn must run while start_lan's frame is
// alive; it is called once, as the start's last step.
struct Keepers {
  LanStartContext& context;
  LanHandle& handle;
  std::shared_ptr<cert::DynamicCertResolver> resolver;
  ClockHandle resolver_clock;
  fs::path cert_path;

  void spawn(LanListener listener) {
    const LanConfig& config = context.config;
    // The listener moves into a shared lock so all three keeper tasks reach the same listener;
    // pushes happen in the order the tests and the stop expect: bind retry, supervision,
    // certificate worker.
    auto locked = std::make_shared<LanListenerLock>(std::move(listener));
    handle.tasks.push_back(
        {"retry_lan_bind",
         runtime::spawn_task(context.executor, retry_lan_bind(locked, config.bind_retry_initial,
                                                              config.bind_retry_max, context.shutdown))});
    handle.tasks.push_back(
        {"supervise_lan_listener",
         runtime::spawn_task(context.executor,
                             supervise_lan_listener(locked, handle.status.cert_worker_wake,
                                                    context.cloud->watch_assignment(), context.shutdown))});
    cert::CertWorkerContext worker{
        .cert_path = cert_path,
        .key_path = context.data_dir / "key.enc",
        .config = config.cert_worker,
        .cloud_link = context.cloud,
        .resolver = resolver,
        .status = handle.status.cert_status,
        .cert_worker_wake = handle.status.cert_worker_wake,
        .cert_change_hook = cert_change_hook(locked),
        .require_branch_assignment = config.require_branch_assignment,
        .shutdown = context.shutdown,
        .pool = context.pool,
        .sealer = context.sealer,
    };
    // An unset worker clock gets the resolver's clock, which is the configured certificate clock
    // or the system clock, so worker, resolver and certificate status read the same time.
    if (!worker.config.clock) worker.config.clock = resolver_clock;
    handle.tasks.push_back(
        {"run_cert_worker_task",
         runtime::spawn_task(context.executor, run_cert_worker_task(std::move(worker), std::move(locked)))});
  }
};

// The handle with every status a LAN start reports through, the listener
// not assigned or without a certificate until the steps below say more.
LanHandle new_lan_handle(const LanStartContext& context, const ClockHandle& cert_clock) {
  const LanConfig& config = context.config;
  LanHandle handle;
  LanHandles& status = handle.status;
  status.relay_status = std::make_shared<RelayStatus>();
  // The renew window decides when an installed certificate reads as expiring rather than valid.
  status.cert_status = std::make_shared<cert::CertStatus>(cert_clock, config.cert_worker.renew_window);
  status.cert_worker_wake = std::make_shared<runtime::Notify>();
  status.advertising = std::make_shared<AdvertisingStatus>();
  // Not assigned only when assignment is required and the cloud link denies it; with
  // require_branch_assignment false the state starts as no certificate whatever the cloud says.
  const bool not_assigned = config.require_branch_assignment && !context.cloud->is_assigned_branch_hub();
  status.listen_state = std::make_shared<LanListenStateLock>(
      not_assigned ? LanListenState(LanNotAssigned{}) : LanListenState(LanNoCertificate{}));
  return handle;
}

// A lost opening task reads as the store's poisoned lock.
std::string open_failure_text(const StoreJobError<ActionJournalError>& error) {
  const auto* journal = std::get_if<ActionJournalError>(&error);
  // The tests rely on the ACTION_JOURNAL prefix of both texts.
  return journal ? journal->display() : "ACTION_JOURNAL_LOCK_POISONED";
}

std::string open_failure_text(const StoreJobError<LiveStoreError>& error) {
  const auto* live = std::get_if<LiveStoreError>(&error);
  // The tests rely on the LIVE_STORE prefix of both texts.
  return live ? live_store_error_code(*live) : "LIVE_STORE_LOCK_POISONED";
}

// Returns false so a coroutine can co_return its result directly; both stores report through the
// same LanJournalUnavailable state.
bool stores_unavailable(LanHandles& status, std::string_view message, const std::string& text) {
  log().error(message, {logging::field("error", text)});
  set_lan_status(*status.listen_state, LanJournalUnavailable{text});
  return false;
}

// lan.db, then live.db, into `status`; false, with the listener state
// saying why, when either cannot be opened.
asio::awaitable<bool> open_lan_stores(const LanStartContext& context, const ClockHandle& store_clock,
                                      LanHandles& status) {
  // The journal is opened first; if it fails, live.db is never opened, so no live.db file is
  // created.
  fs::path journal_path = context.data_dir / "lan.db";
  auto journal = co_await open_action_journal_blocking(*context.pool, std::move(journal_path), store_clock,
                                                       default_retention_ms, context.sealer);
  if (!journal) {
    co_return stores_unavailable(status, "LAN action journal could not be opened; LAN is off",
                                 open_failure_text(journal.error()));
  }
  // Kept in the status even if the live store then fails, which leaves the journal available with
  // the LAN side off.
  status.journal = std::move(*journal);

  fs::path live_path = context.data_dir / "live.db";
  const LiveStoreSettings live_settings = live_store_settings(context.config);
  auto live =
      co_await open_live_store_blocking(*context.pool, std::move(live_path), store_clock, live_settings);
  if (!live) {
    co_return stores_unavailable(status, "LAN live store could not be opened; LAN is off",
                                 open_failure_text(live.error()));
  }
  status.live_store = std::move(*live);
  co_return true;
}

// The relay loop over the opened journal; gives the signal that wakes it.
std::shared_ptr<runtime::Notify> spawn_relay(const LanStartContext& context, const ClockHandle& store_clock,
                                             LanHandle& handle) {
  const LanConfig& config = context.config;
  // The returned signal goes into the listener's route state, so a submission can wake the relay.
  auto relay_wake = std::make_shared<runtime::Notify>();
  RelayTask relay{
      .backoff = config.relay_backoff,
      .interval = config.relay_interval,
      .device_limit = config.relay_device_limit,
      .action_limit = config.relay_action_limit,
      .cloud = context.cloud,
      .journal = handle.status.journal,
      .status = handle.status.relay_status,
      .wake = relay_wake,
      .shutdown = context.shutdown,
      .pool = context.pool,
      .clock = store_clock,
  };
  // The relay is the first task on the handle, ahead of the listener's keepers.
  handle.tasks.push_back(
      {"run_relay_loop", runtime::spawn_task(context.executor, run_relay_loop(std::move(relay)))});
  return relay_wake;
}

LanListener make_lan_listener(const LanStartContext& context, LanHandles& status,
                              std::shared_ptr<runtime::Notify> relay_wake, LanTlsConfig tls,
                              std::shared_ptr<cert::DynamicCertResolver> resolver, ClockHandle cert_clock) {
  const LanConfig& config = context.config;
  // make_lan_state takes a copy of `status`, so the caller's handles are not changed by it.
  LanState state =
      make_lan_state(status.journal, status.live_store, context.cloud, status, std::move(relay_wake),
                     context.allowed_origins, *context.pool, config.body_parses);
  LanListener listener;
  listener.listen_addr = config.listen_addr;
  listener.server_config.max_connections_per_peer = config.max_connections_per_peer;
  listener.tls = std::move(tls);
  listener.router = lan_router(state);
  listener.listen_state = status.listen_state;
  listener.advertiser =
      make_lan_advertiser(config, context.cloud, status.advertising,
                          context.adapters ? context.adapters : platform::make_linux_adapter_source());
  listener.executor = context.executor;
  listener.pool = context.pool;
  listener.clock = std::move(cert_clock);
  listener.resolver = std::move(resolver);
  return listener;
}

// The certificate and key on disk, checked against the paired hub, telling
// the certificate status what was found. The error is the state the
// listener stays off in.
std::expected<cert::LanCertificateUsable, LanListenState> usable_lan_certificate(
    const LanStartContext& context, const fs::path& cert_path, std::int64_t now,
    const std::optional<std::string>& expected, cert::CertStatus& cert_status) {
  // A missing certificate file is checked before the key, so no key error is logged or recorded
  // when there is no certificate.
  if (!lan_file_exists(cert_path)) {
    // The message names cert.pem even when config.cert_path names another file.
    log().info(fmt::format("no LAN certificate ({}); LAN listener is off", "cert.pem"));
    cert_status.reset_cert_status(expected);
    return std::unexpected(LanNoCertificate{});
  }

  // Three outcomes: an error means a key was found but cannot be used, an empty value means
  // neither key file exists, and a value is the key.
  auto key = load_lan_key(context.config, context.data_dir, *context.sealer);
  if (!key) {
    log().error("LAN key unusable; LAN listener is off", {logging::field("error", key.error())});
    // The key error is recorded with no expiry, since no certificate was read.
    cert_status.update_cert_status(expected, std::nullopt, key.error());
    return std::unexpected(LanCertificateInvalid{key.error()});
  }
  if (!*key) {
    log().info(fmt::format("no LAN private key ({}/{}); LAN listener is off", "key.enc", "key.pem"));
    cert_status.reset_cert_status(expected);
    return std::unexpected(LanNoCertificate{});
  }

  // The result is usable, unusable (which still carries a hostname and an expiry) or unreadable.
  auto loaded = cert::load_lan_certificate(cert_path, **key, now);
  auto* usable = std::get_if<cert::LanCertificateUsable>(&loaded);
  if (usable == nullptr) {
    const auto* unusable = std::get_if<cert::LanCertificateUnusable>(&loaded);
    const cert::CertError& error =
        unusable ? unusable->error : std::get<cert::LanCertificateUnreadable>(loaded).error;
    const std::string text = cert::cert_error_code(error);
    log().error("LAN certificate unusable; LAN listener is off", {logging::field("code", text)});
    // The status shows the paired hostname when there is one, otherwise the unusable certificate's
    // own hostname; an expiry is reported only for the unusable case.
    cert_status.update_cert_status(expected ? expected : (unusable ? unusable->hostname : std::nullopt),
                                   unusable ? std::optional(unusable->not_after_ms) : std::nullopt, text);
    return std::unexpected(LanCertificateInvalid{text});
  }

  // Only a paired hub can reject here. A certificate without a hostname counts as another hub's,
  // while a different name counts only inside the hub domain: another hub's LAN name is refused,
  // but hub.example.net passes and the listener starts.
  const bool another_hub =
      expected &&
      (!usable->hostname || (*usable->hostname != *expected && cert::is_hub_domain_host(*usable->hostname)));
  if (another_hub) {
    log().warn(
        "LAN certificate on disk does not match paired Hub; LAN listener is off",
        {logging::field("expected", *expected), logging::field("actual", usable->hostname.value_or(""))});
    // The mismatched certificate stays on disk; the state is no certificate rather than invalid.
    cert_status.reset_cert_status(expected);
    return std::unexpected(LanNoCertificate{});
  }
  return std::move(*usable);
}

}  // namespace

asio::awaitable<LanHandle> start_lan(LanStartContext context) {
  const LanConfig& config = context.config;
  // A context without a sealer gets the user secret sealer, which both key loading and the stores
  // use.
  if (!context.sealer) context.sealer = platform::user_secret_sealer();
  const ClockHandle cert_clock = config.cert_worker.clock ? config.cert_worker.clock : system_clock();
  LanHandle handle = new_lan_handle(context, cert_clock);
  LanHandles& status = handle.status;

  // The stores use config.clock, which is separate from the certificate clock.
  const ClockHandle store_clock = config.clock ? config.clock : system_clock();
  const bool opened = co_await open_lan_stores(context, store_clock, status);
  // A store failure returns before any task is spawned.
  if (!opened) co_return handle;
  auto relay_wake = spawn_relay(context, store_clock, handle);

  auto resolver = std::make_shared<cert::DynamicCertResolver>(cert_clock);
  auto tls = build_lan_tls_config(resolver);
  // The relay is already running here, so this early return leaves the relay as the only task.
  if (!tls) {
    log().error("TLS config could not be built; LAN listener is off", {logging::field("error", tls.error())});
    set_lan_status(*status.listen_state, LanCertificateInvalid{tls.error()});
    co_return handle;
  }
  LanListener listener =
      make_lan_listener(context, status, std::move(relay_wake), std::move(*tls), resolver, cert_clock);

  const fs::path cert_path = config.cert_path ? *config.cert_path : context.data_dir / "cert.pem";
  Keepers keepers{context, handle, resolver, cert_clock, cert_path};
  // One reading of the clock serves the whole certificate check.
  const std::int64_t now = cert_clock->now_ms();
  const auto credential = context.cloud->current_credential();
  // Without a credential there is no expected name, so a certificate cannot be rejected as another
  // hub's.
  const std::optional<std::string> expected =
      credential ? std::optional(cert::lan_hostname(credential->hub_id)) : std::nullopt;

  auto usable = usable_lan_certificate(context, cert_path, now, expected, *status.cert_status);
  if (usable) {
    const std::optional<std::string> hostname = usable->hostname ? usable->hostname : expected;
    // The certificate is installed in the shared resolver before the first listen, so the listener
    // starts with it.
    resolver->install_resolver_cert(usable->certified_key, usable->not_after_ms, hostname);
    status.cert_status->set_cert_installed(hostname, usable->not_after_ms);
    listener.certificate_ready = true;
    listener.certificate_not_after_ms = usable->not_after_ms;
    // Awaited inline; the listen state it produces is not decided here, and the tests show it can
    // stay not assigned.
    co_await lan_listen(listener);
  } else {
    // The error alternative already is the listen state to show.
    set_lan_status(*status.listen_state, std::move(usable.error()));
  }
  // Spawned in both branches, so a start without a usable certificate still has its bind retry,
  // supervision and certificate worker tasks.
  keepers.spawn(std::move(listener));
  co_return handle;
}

}  // namespace hub_core::lan
