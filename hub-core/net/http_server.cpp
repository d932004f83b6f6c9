/*
 * Binds the listener, accepts connections and runs the stop sequence for `HttpServer`; it also
 * holds the header-text checks and the HTTP date used by sessions. `bind` builds one `Impl` that
 * all copies share. `run` and `run_tls` start `accept_loop` on the Impl strand, which gives each
 * accepted socket its own `Connection` strand, applies the total and per-address caps, registers
 * the connection and hands the socket to a `SessionStarter`. `stop`, posted to the same strand,
 * closes the acceptor and cancels idle waits. The loop then waits on `drain_timer`, which
 * `connection_ended` cancels once the last connection goes, and terminally cancels whatever is
 * left at the deadline.
 */
#include "hub-core/net/http_server.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <ctime>
#include <vector>

#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/net/http_server_impl.hpp"

namespace hub_core::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

BindError bind_error(const boost::system::error_code& ec, const tcp::endpoint& ep) {
  BindErrorKind kind = BindErrorKind::Other;
  if (ec == asio::error::address_in_use) {
    kind = BindErrorKind::AddressInUse;
  } else if (ec == asio::error::access_denied || ec == asio::error::no_permission) {
    kind = BindErrorKind::PermissionDenied;
  }
  // The raw error value is carried in the system category so that `describe` can print the
  // system's text. The address is the endpoint that was asked for.
  return BindError{kind, std::error_code(ec.value(), std::system_category()), endpoint_text(ep)};
}

// Either code means the process is out of descriptors, which earns the longer pause.
bool descriptors_exhausted(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

// Accept failures come in floods (a process out of descriptors fails every
// accept until some close), and so do connections over the cap: one WARN per
// interval, counting the rest.
void warn_limited(logging::RateLimitedLog& limit, const HttpServer::Impl& impl, std::string_view message,
                  std::vector<logging::Field> fields = {}) {
  limit.log(impl.log, logging::Level::Warn, fmt::format("{} {}", impl.config.log_label, message),
            std::move(fields));
}

// Counts the connection against its address's share, or refuses it.
template <typename Socket>
bool admit_peer(HttpServer::Impl& impl, Connection& conn, const Socket& socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return false;  // gone before it was admitted
  // `operator[]` inserts a zero count for an unseen address. `connection_ended` erases the entry
  // once its count falls back to zero.
  std::size_t& held = impl.peers[remote.address()];
  // With a share of 2, a third connection from the same address finds `held` equal to 2 and is
  // refused.
  if (held >= impl.config.max_connections_per_peer) {
    impl.peer_share_warnings.log(
        impl.log, logging::Level::Warn,
        fmt::format("{} connection limit of one address reached; dropping a connection",
                    impl.config.log_label),
        {logging::field("peer", remote.address().to_string())});
    return false;
  }
  ++held;
  // Setting `peer` is what makes `connection_ended` decrement the count. A refused connection
  // never sets it, so it is never counted down.
  conn.peer = remote.address();
  return true;
}

asio::awaitable<void> accept_loop(std::shared_ptr<HttpServer::Impl> impl, SessionStarter start) {
  const auto& cfg = impl->config;
  // Runs on the Impl strand, so the check and the set cannot interleave; a second `run` completes
  // at once.
  if (impl->running) co_return;
  impl->running = true;

  logging::RateLimitedLog accept_warnings(cfg.accept_warn_interval);
  logging::RateLimitedLog limit_warnings(cfg.limit_warn_interval);
  while (!impl->stopping) {
    // The strand is made before the accept so the new socket's executor is the connection's own
    // strand.
    auto conn = std::make_shared<Connection>(asio::make_strand(impl->executor));
    auto [ec, socket] =
        co_await impl->acceptor.async_accept(conn->strand, asio::as_tuple(asio::use_awaitable));
    // `stop` closes the acceptor, which completes a pending accept with an error. Checking
    // `stopping` first keeps that error from being logged as an accept failure.
    if (impl->stopping) break;
    if (ec) {
      warn_limited(accept_warnings, *impl, "accept failed", {logging::field("error", ec.message())});
      // The pause keeps a failure that persists from spinning the loop.
      asio::steady_timer pause(
          impl->strand, descriptors_exhausted(ec) ? cfg.descriptors_exhausted_pause : cfg.accept_error_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Compared before the new connection is inserted, so a cap of N allows N live connections.
    if (cfg.max_connections != 0 && impl->connections.size() >= cfg.max_connections) {
      warn_limited(limit_warnings, *impl, "connection limit reached; dropping a connection");
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // The total cap is tested first, so a connection it refuses never takes a share of its
    // address.
    if (cfg.max_connections_per_peer != 0 && !admit_peer(*impl, *conn, socket)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Inserted before the session starts, so `stop` can reach the connection and
    // `connection_ended` can find it to erase.
    impl->connections.insert(conn);
    start(impl, conn, std::move(socket));
  }

  // Covers a `stop` before `run`, and a stop with nothing open: the run completes at once.
  if (impl->connections.empty()) co_return;
  // The deadline counts from the moment of `stop`, not from here, so time spent finishing the loop
  // is included.
  impl->drain_timer.expires_at(impl->stop_time + cfg.stop_limit);
  // As a tuple the wait never throws; it ends either at the deadline or when `connection_ended`
  // cancels it after the last connection ends.
  co_await impl->drain_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // What is still running after the stop limit is cancelled and cut off.
  for (const auto& c : impl->connections) {
    // Posted to each connection's strand because `Connection` members are touched only there.
    asio::post(c->strand, [c] {
      c->cancel.emit(asio::cancellation_type::terminal);
      if (c->close_io) c->close_io();
    });
  }
}

asio::awaitable<void> serve(std::shared_ptr<HttpServer::Impl> impl, SessionStarter start) {
  auto strand = impl->strand;
  // The outer awaitable completes only when `accept_loop` does, which is after the drain.
  co_await asio::co_spawn(strand, accept_loop(std::move(impl), std::move(start)), asio::use_awaitable);
}

}  // namespace

namespace detail {

// Rejects an empty name and any byte outside letters, digits and the listed symbols, so spaces,
// colons and non-ASCII bytes fail.
bool valid_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool valid_field_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    // Rejects control bytes other than tab, and DEL. Bytes of 0x80 and above pass, so "a\r\nb"
    // fails at the CR but UTF-8 text is kept.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string http_date() {
  // Written by hand: strftime's day and month names follow the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // `gmtime_r` writes into the caller's `tm`, and `tm_year` counts from 1900, which the format
  // adds back.
  gmtime_r(&now, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace detail

void HttpServer::Impl::connection_ended(const std::shared_ptr<Impl>& self, std::shared_ptr<Connection> conn) {
  // Posted because the caller may be on any thread, while `connections`, `peers` and the timer
  // belong to the Impl strand.
  asio::post(strand, [self, conn = std::move(conn)] {
    self->connections.erase(conn);
    if (conn->peer) {
      if (auto it = self->peers.find(*conn->peer); it != self->peers.end() && --it->second == 0) {
        self->peers.erase(it);
      }
    }
    // The last connection to end during a stop cancels the drain wait, so `run` completes before
    // the stop limit.
    if (self->stopping && self->connections.empty()) self->drain_timer.cancel();
  });
}

std::string describe(const BindError& error) {
  switch (error.kind) {
    case BindErrorKind::AddressInUse: return fmt::format("address {} is already in use", error.address);
    case BindErrorKind::PermissionDenied:
      return fmt::format("binding {} is not permitted ({})", error.address, error.error.message());
    case BindErrorKind::Other: break;
  }
  return fmt::format("binding {} failed ({})", error.address, error.error.message());
}

std::expected<HttpServer, BindError> HttpServer::bind(asio::any_io_executor executor,
                                                      const tcp::endpoint& endpoint,
                                                      HttpServerConfig config) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(executor);
  acceptor.open(endpoint.protocol(), ec);
  // Each step reports the endpoint that was asked for, not the one obtained.
  if (ec) return std::unexpected(bind_error(ec, endpoint));
#ifndef _WIN32
  // On POSIX systems this only lets a restarted hub rebind past connections
  // in TIME_WAIT; a port with a live listener still fails with "in use".
  // (On Windows the same option would let two listeners share the port.)
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return std::unexpected(bind_error(ec, endpoint));
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(bind_error(ec, endpoint));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(bind_error(ec, endpoint));
  // Read after `listen` so that binding port 0 reports the port actually chosen.
  auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(bind_error(ec, endpoint));

  auto impl = std::make_shared<Impl>(executor, std::move(acceptor), std::move(config));
  impl->local = local;
  return HttpServer(std::move(impl));
}

tcp::endpoint HttpServer::local_endpoint() const {
  return impl_->local;
}

// Not coroutines themselves, so that the context reference is taken at the call.
asio::awaitable<void> HttpServer::run(Handler handler) {
  return serve(impl_, plain_session_starter(std::move(handler)));
}

asio::awaitable<void> HttpServer::run_tls(Handler handler, ssl_ctx_st* context) {
  return serve(impl_, tls_session_starter(std::move(handler), context));
}

void HttpServer::stop() {
  // The copy keeps `Impl` alive in the posted task even if every handle is destroyed first.
  auto impl = impl_;
  asio::post(impl->strand, [impl] {
    // Only the first call records `stop_time`, so repeating `stop` does not push the deadline
    // back.
    if (impl->stopping) return;
    impl->stop_time = std::chrono::steady_clock::now();
    impl->stopping = true;
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    // Idle connections close now; busy ones finish their request first.
    for (const auto& c : impl->connections) {
      asio::post(c->strand, [c] {
        // Only connections waiting for a request head are cut now. A busy one finishes its reply
        // and is cut only if the drain deadline passes.
        if (!c->busy && c->cancel_io) c->cancel_io();
      });
    }
  });
}

}  // namespace hub_core::net
