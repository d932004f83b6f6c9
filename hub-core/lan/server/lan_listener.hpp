// The LAN listener on port 43211 over the hub's life: up only while the LAN
// side runs, a certificate is ready and this hub should serve the branch.
//
// `LanListener` is the record the LAN start builds; from the moment its
// keepers (bind retry, supervision, certificate worker task) are spawned it
// lives behind the listener lock, a FIFO async mutex held across the waits of
// a stop. Every operation here but the start's first listen runs with that
// lock held. The listener state it writes is the health replies' view.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "hub-core/cert/cert_worker.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/server/lan_advertiser.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/lan/server/lan_server_settings.hpp"
#include "hub-core/net/http_server_message.hpp"
#include "hub-core/runtime/async_mutex.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::lan {

inline constexpr std::chrono::milliseconds kLanAdvertisingRefresh{10'000};

// An accept loop that runs: its own stop watch (the hub's shutdown never
// reaches the loop or its connections directly), its task, the bound port.
struct RunningLanListener {
  runtime::ShutdownSender stop{false};
  runtime::TaskHandle<void> accept_loop;
  std::uint16_t port = 0;
};

struct LanListener {
  boost::asio::ip::tcp::endpoint listen_addr;
  LanTlsConfig tls;
  net::Handler router;
  std::shared_ptr<LanListenStateLock> listen_state;
  // Also decides whether this hub serves at all.
  LanAdvertiser advertiser;
  std::optional<RunningLanListener> running;
  // A stored or issued certificate is installed and has not expired.
  bool certificate_ready = false;

  // Where the accept loop runs, with the LAN server's limits.
  boost::asio::any_io_executor executor;
  net::HttpServerConfig server_config = lan_server_config();
  // Runs the advertising calls, which may block for seconds.
  runtime::BlockingPool* pool = nullptr;
  // The expiry of the certificate in service, on the certificate worker's
  // clock: a certificate withdrawn before it is reached was another Hub's.
  ClockHandle clock;
  std::shared_ptr<const cert::DynamicCertResolver> resolver;
  std::optional<std::int64_t> certificate_not_after_ms;
};

struct LanListenerLock {
  explicit LanListenerLock(LanListener record) : listener(std::move(record)) {}
  runtime::AsyncMutex mutex;
  LanListener listener;  // only under `mutex`
};
using LanListenerHandle = std::shared_ptr<LanListenerLock>;

// Binds and starts the accept loop when the hub should serve and a
// certificate is ready; with a loop running, refreshes the advertisement
// only. Failures go to the listener state (a bind failure is also logged).
boost::asio::awaitable<void> lan_listen(LanListener& listener);

// Withdraws the advertisement, stops a running accept loop and waits for its
// end (its connections get the server's stop limit), then sets `state`.
boost::asio::awaitable<void> stop_lan_listener(LanListener& listener, LanListenState state);

// Retries a failed bind: `initial`, doubling up to `max`, back to `initial`
// once bound; polls the state at `initial` while nothing failed. Ends at shutdown.
boost::asio::awaitable<void> retry_lan_bind(LanListenerHandle handle, std::chrono::milliseconds initial,
                                            std::chrono::milliseconds max,
                                            runtime::ShutdownReceiver shutdown);

// At each assignment change: wakes the certificate worker and decides again
// whether to listen. Every `refresh` (10 s): refreshes a running listener's
// advertisement only. Ends at shutdown or when the assignment watch closes.
boost::asio::awaitable<void> supervise_lan_listener(
    LanListenerHandle handle, std::shared_ptr<runtime::Notify> cert_worker_wake,
    cloud::AssignmentReceiver assignment, runtime::ShutdownReceiver shutdown,
    std::chrono::milliseconds refresh = kLanAdvertisingRefresh);

// The certificate worker's news. `expired`: the certificate in service went
// away; past its expiry the state is "HUB_CERT_EXPIRED", before it (another
// Hub's certificate, cleared) `NoCertificate`. Otherwise a new one is in
// service: listen, or keep the running loop, whose next handshakes get it.
boost::asio::awaitable<void> apply_certificate_change(LanListenerHandle handle, bool expired);

// `apply_certificate_change` over `handle`, as the worker takes it.
std::shared_ptr<const cert::CertChangeHook> cert_change_hook(LanListenerHandle handle);

// Runs the certificate worker to its end (the hub's shutdown), then stops
// the listener for good, leaving the listener state as it is.
boost::asio::awaitable<void> run_cert_worker_task(cert::CertWorkerContext context, LanListenerHandle handle);

}  // namespace hub_core::lan
