// The HTTP/1.1 server that every API of the hub runs on, over plain TCP or TLS.
//
// `bind` takes the port (and says plainly when it is taken); `run` then serves
// one handler on it until `stop`. Per connection, each request head is read
// first and handed to the handler, which reads the body only if it wants it
// (under its own limit; `Expect: 100-continue` is answered then). A head
// whose Transfer-Encoding is anything but chunked alone is answered 400 and
// the connection closed, as is any other malformed head. Replies keep
// the connection alive unless the client, an unread body or the stop says
// otherwise. `stop` closes the listener at once, lets requests in progress
// finish and their replies go out, closes idle connections, and after the stop
// limit cancels what is still running.
//
// The server is a shared handle: copies refer to one listener. `stop` and
// `local_endpoint` may be called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "hub-core/net/http_server_message.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace hub_core::net {

struct HttpServerConfig {
  // Time allowed for each request head to arrive, counted from the moment the
  // server starts waiting for it (an idle keep-alive connection included).
  std::chrono::milliseconds head_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  std::chrono::milliseconds write_timeout{30'000};
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  // After `stop`, how long requests in progress may run before they are cancelled.
  std::chrono::milliseconds stop_limit{5'000};
  // 0: no limit. Over the limit a new connection is closed at once.
  std::size_t max_connections = 0;
  // At most one "connection limit reached" WARN per interval, the next one
  // counting the connections it stood for; 0 warns for every one.
  std::chrono::milliseconds limit_warn_interval{0};
  // 0: no share. Otherwise the most connections one remote address may hold
  // at once; over it, that address's new connection is closed at once.
  std::size_t max_connections_per_peer = 0;
  // Also the most a connection buffers unparsed at any time: a head, one
  // chunk-size line with its extensions, a trailer part.
  std::size_t header_limit = 16 * 1024;
  // The pause after a failed accept; longer when the process is out of file
  // descriptors, since those come back only as connections close.
  std::chrono::milliseconds accept_error_pause{50};
  std::chrono::milliseconds descriptors_exhausted_pause{500};
  // At most one "accept failed" WARN per interval; the next one counts the
  // failures it stood for.
  std::chrono::milliseconds accept_warn_interval{10'000};
  // The same for the WARNs any peer can cause at will: a request the parser
  // could not hold, an address over its share.
  std::chrono::milliseconds peer_warn_interval{10'000};
  std::string log_target = "hub_core::net::server";
  // Leads the server's log messages ("LAN" gives "LAN accept failed").
  std::string log_label = "HTTP";
};

enum class BindErrorKind { AddressInUse, PermissionDenied, Other };

struct BindError {
  BindErrorKind kind;
  std::error_code error;
  std::string address;  // "127.0.0.1:43210"
};

// "address 127.0.0.1:43210 is already in use", or the system's description.
std::string describe(const BindError& error);

class HttpServer {
 public:
  // Opens, binds and listens. Address reuse is not asked for where it would
  // let two listeners share a port; a taken port fails as `AddressInUse`.
  static std::expected<HttpServer, BindError> bind(boost::asio::any_io_executor executor,
                                                   const boost::asio::ip::tcp::endpoint& endpoint,
                                                   HttpServerConfig config = {});

  boost::asio::ip::tcp::endpoint local_endpoint() const;

  // Serves `handler` over plain TCP until `stop`; completes once every
  // connection has ended or the stop limit has cut the rest off. Run once.
  boost::asio::awaitable<void> run(Handler handler);

  // The same over TLS with `context` (built elsewhere; the server takes its
  // own reference), each handshake bounded by `tls_handshake_timeout`.
  boost::asio::awaitable<void> run_tls(Handler handler, ssl_ctx_st* context);

  // Idempotent; before `run`, makes `run` complete at once.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace hub_core::net
