#include "hub-core/lan/server/lan_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "hub-core/net/http_server.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

const logging::Logger& log() {
  static const logging::Logger logger("hub_core::lan::server");
  return logger;
}

asio::awaitable<void> sleep_for(milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> stop_on_signal(net::HttpServer server, runtime::ShutdownReceiver stop) {
  co_await runtime::wait_for_shutdown(std::move(stop));
  server.stop();
}

// The accept loop and its connections listen to the listener's own stop
// watch; the server closes its socket at once and gives connections its
// stop limit.
asio::awaitable<void> run_lan_accept_loop(net::HttpServer server, net::Handler router, LanTlsConfig tls,
                                          runtime::ShutdownReceiver stop) {
  asio::co_spawn(co_await asio::this_coro::executor, stop_on_signal(server, std::move(stop)), asio::detached);
  try {
    co_await server.run_tls(std::move(router), tls.get());
  } catch (const std::exception& e) {
    log().warn("LAN accept loop ended", {logging::field("error", e.what())});
  }
}

// Takes a running accept loop out of the record, stops it and waits for its
// end; how it ended does not matter any more.
asio::awaitable<void> stop_accept_loop(LanListener& listener) {
  std::optional<RunningLanListener> running = std::exchange(listener.running, std::nullopt);
  if (!running) co_return;
  running->stop.send(true);
  auto ended = co_await running->accept_loop.join();
  (void)ended;
}

asio::awaitable<void> refresh_advertising(LanListener& listener, std::uint16_t port) {
  co_await refresh_lan_advertising(listener.advertiser, port, *listener.pool);
}

asio::awaitable<void> withdraw_advertising(LanListener& listener) {
  co_await withdraw_lan_advertising(listener.advertiser, std::nullopt, *listener.pool);
}

milliseconds doubled(milliseconds delay, milliseconds max) {
  const auto limit = milliseconds::max();
  const milliseconds next = delay.count() > limit.count() / 2 ? limit : delay * 2;
  return std::min(next, max);
}

}  // namespace

asio::awaitable<void> lan_listen(LanListener& listener) {
  if (!should_serve_lan(listener.advertiser)) {
    LanListenState state = LanNotAssigned{};
    co_await stop_lan_listener(listener, std::move(state));
    co_return;
  }
  if (!listener.certificate_ready) co_return;
  if (listener.running) {
    co_await refresh_advertising(listener, listener.running->port);
    co_return;
  }
  auto server = net::HttpServer::bind(listener.executor, listener.listen_addr, listener.server_config);
  if (!server) {
    const std::string text = net::describe(server.error());
    // The retries of a bind that keeps failing are DEBUG; the first is the news.
    const bool again = std::holds_alternative<LanBindFailed>(lan_listen_status(*listener.listen_state));
    log().log(again ? logging::Level::Debug : logging::Level::Error, "LAN listener could not bind",
              {logging::field("error", text)});
    set_lan_status(*listener.listen_state, LanBindFailed{text});
    co_return;
  }
  const auto local = server->local_endpoint();
  runtime::ShutdownSender stop(false);
  set_lan_status(*listener.listen_state, LanListening{local});
  auto task = runtime::spawn_task(listener.executor, run_lan_accept_loop(std::move(*server), listener.router,
                                                                         listener.tls, stop.subscribe()));
  listener.running.emplace(RunningLanListener{std::move(stop), std::move(task), local.port()});
  co_await refresh_advertising(listener, local.port());
}

asio::awaitable<void> stop_lan_listener(LanListener& listener, LanListenState state) {
  co_await withdraw_advertising(listener);
  co_await stop_accept_loop(listener);
  set_lan_status(*listener.listen_state, std::move(state));
}

asio::awaitable<void> retry_lan_bind(LanListenerHandle handle, milliseconds initial, milliseconds max,
                                     runtime::ShutdownReceiver shutdown) {
  milliseconds delay = initial;
  for (;;) {
    auto woke = co_await (sleep_for(delay) || runtime::wait_for_shutdown(shutdown));
    if (woke.index() == 1) co_return;
    auto guard = co_await handle->mutex.lock();
    LanListener& listener = handle->listener;
    if (!std::holds_alternative<LanBindFailed>(lan_listen_status(*listener.listen_state))) {
      delay = initial;
      continue;
    }
    co_await lan_listen(listener);
    if (listener.running) {
      log().info("LAN listener bound after retrying");
      delay = initial;
    } else {
      delay = doubled(delay, max);
      log().debug("LAN listener bind retry failed; retrying later",
                  {logging::field("delay_ms", delay.count())});
    }
  }
}

asio::awaitable<void> supervise_lan_listener(LanListenerHandle handle,
                                             std::shared_ptr<runtime::Notify> cert_worker_wake,
                                             cloud::AssignmentReceiver assignment,
                                             runtime::ShutdownReceiver shutdown, milliseconds refresh) {
  for (;;) {
    auto woke = co_await (assignment.changed() || sleep_for(refresh) || runtime::wait_for_shutdown(shutdown));
    if (woke.index() == 2) co_return;
    if (woke.index() == 0 && !std::get<0>(woke)) co_return;  // the assignment watch closed
    if (woke.index() == 1) {
      auto guard = co_await handle->mutex.lock();
      LanListener& listener = handle->listener;
      if (listener.running) co_await refresh_advertising(listener, listener.running->port);
      continue;
    }
    // A newly assigned hub may need its certificate now.
    if (cert_worker_wake) cert_worker_wake->notify_one();
    auto guard = co_await handle->mutex.lock();
    LanListener& listener = handle->listener;
    if (!should_serve_lan(listener.advertiser)) {
      LanListenState state = LanNotAssigned{};
      co_await stop_lan_listener(listener, std::move(state));
    } else if (listener.certificate_ready) {
      co_await lan_listen(listener);
    } else if (std::holds_alternative<LanNotAssigned>(lan_listen_status(*listener.listen_state))) {
      set_lan_status(*listener.listen_state, LanNoCertificate{});
    }
  }
}

asio::awaitable<void> apply_certificate_change(LanListenerHandle handle, bool expired) {
  auto guard = co_await handle->mutex.lock();
  LanListener& listener = handle->listener;
  if (!expired) {
    listener.certificate_ready = true;
    listener.certificate_not_after_ms =
        listener.resolver ? listener.resolver->resolver_not_after() : std::nullopt;
    co_await lan_listen(listener);
    co_return;
  }
  listener.certificate_ready = false;
  const auto not_after = std::exchange(listener.certificate_not_after_ms, std::nullopt);
  const bool past_expiry = not_after && listener.clock && listener.clock->now_ms() >= *not_after;
  LanListenState state = past_expiry ? LanListenState(LanCertificateInvalid{"HUB_CERT_EXPIRED"})
                                     : LanListenState(LanNoCertificate{});
  co_await stop_lan_listener(listener, std::move(state));
}

std::shared_ptr<const cert::CertChangeHook> cert_change_hook(LanListenerHandle handle) {
  return std::make_shared<const cert::CertChangeHook>(
      [handle](bool expired) { return apply_certificate_change(handle, expired); });
}

asio::awaitable<void> run_cert_worker_task(cert::CertWorkerContext context, LanListenerHandle handle) {
  try {
    co_await cert::run_cert_worker(std::move(context));
  } catch (const std::exception& e) {
    log().error("certificate worker ended abnormally", {logging::field("error", e.what())});
  }
  auto guard = co_await handle->mutex.lock();
  co_await withdraw_advertising(handle->listener);
  co_await stop_accept_loop(handle->listener);
}

}  // namespace hub_core::lan
