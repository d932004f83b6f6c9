// Internal to the HTTP server: the listener's shared state and the contract
// between the accept loop and the per-stream connection code. Include only
// from hub-core/net/http_server*.cpp.
#pragma once

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "hub-core/net/http_server.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/rate_limited_log.hpp"

namespace hub_core::net {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// One accepted connection as the listener sees it. Every member is used on
// `strand` only, where the connection's own task runs.
struct Connection {
  explicit Connection(Strand s) : strand(std::move(s)) {}
  Strand strand;
  boost::asio::cancellation_signal cancel;
  bool busy = false;                // a request is being handled or its reply written
  std::function<void()> cancel_io;  // ends a wait for the next request head
  std::function<void()> close_io;   // closes the socket
  // Set before the task starts when the listener counts connections per address.
  std::optional<boost::asio::ip::address> peer;
};

struct HttpServer::Impl {
  Impl(boost::asio::any_io_executor ex, boost::asio::ip::tcp::acceptor a, HttpServerConfig c)
      : executor(ex),
        strand(boost::asio::make_strand(ex)),
        acceptor(std::move(a)),
        config(std::move(c)),
        log(config.log_target),
        peer_warnings(config.peer_warn_interval),
        peer_share_warnings(config.peer_warn_interval),
        drain_timer(strand) {}

  boost::asio::any_io_executor executor;
  Strand strand;  // guards everything below but `stopping`
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::endpoint local;
  HttpServerConfig config;
  logging::Logger log;
  logging::RateLimitedLog peer_warnings;        // requests the parser could not hold
  logging::RateLimitedLog peer_share_warnings;  // addresses over their share
  std::atomic<bool> stopping{false};
  bool running = false;
  std::chrono::steady_clock::time_point stop_time{};
  std::set<std::shared_ptr<Connection>> connections;
  // Live connections per remote address, while a share is set.
  std::map<boost::asio::ip::address, std::size_t> peers;
  boost::asio::steady_timer drain_timer;

  // Called by a connection's task when it ends, from any thread.
  void connection_ended(const std::shared_ptr<Impl>& self, std::shared_ptr<Connection> conn);
};

// Starts the task of one accepted connection on `conn->strand`.
using SessionStarter = std::function<void(std::shared_ptr<HttpServer::Impl>, std::shared_ptr<Connection>,
                                          boost::asio::ip::tcp::socket)>;

namespace detail {
bool valid_field_name(std::string_view name);
bool valid_field_value(std::string_view value);
std::string http_date();  // the current time as an HTTP date
}  // namespace detail

SessionStarter plain_session_starter(Handler handler);
SessionStarter tls_session_starter(Handler handler, ssl_ctx_st* context);

}  // namespace hub_core::net
