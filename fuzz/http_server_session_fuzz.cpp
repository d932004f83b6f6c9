// The HTTP server's connection code fed arbitrary client bytes over a local
// stream pair (no network): whatever arrives ends in replies or a closed
// connection, never an abort, a hang or a leak. The handler sits behind the
// local API's origin guard and reads a body only on some paths, so the
// refusal, the drain of an unread body and the handler's own read all run.
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/net/http_server_impl.hpp"
#include "hub-core/net/origin_guard.hpp"

namespace asio = boost::asio;
using namespace hub_core;
using tavro_fuzz::check;

namespace {

asio::awaitable<net::Response> inner(net::Request& request) {
  net::Response reply;
  if (request.path == "/read") {
    auto body = co_await request.read_body(64 * 1024);
    reply.status = body ? 200 : 413;
    reply.body = body ? std::to_string(body->size()) : "";
  } else if (request.path != "/") {
    reply.status = 404;
  }
  co_return reply;
}

net::Handler guarded_handler() {
  auto origins = std::make_shared<const net::OriginSet>(net::OriginSet{"https://till.example.com"});
  net::Layer guard = net::api_cors(origins);
  // The layer keeps a reference to `next` while it runs, so it lives in the handler.
  return [guard, next = net::Handler(inner)](net::Request& request) { return guard(request, next); };
}

// Sends the client's bytes, ends its side, and keeps what comes back.
asio::awaitable<void> client(asio::local::stream_protocol::socket& socket, const std::uint8_t* data,
                             std::size_t size, std::string& received) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(asio::socket_base::shutdown_send, ec);
  char chunk[4096];
  for (;;) {
    std::size_t n =
        co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    received.append(chunk, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const net::Handler handler = guarded_handler();
  static const net::SessionStarter start = net::plain_session_starter(handler);

  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  asio::io_context io;
  net::HttpServerConfig config;
  config.header_limit = 16 * 1024;
  auto impl = std::make_shared<net::HttpServer::Impl>(io.get_executor(), asio::ip::tcp::acceptor(io), config);
  auto conn = std::make_shared<net::Connection>(asio::make_strand(io.get_executor()));
  impl->connections.insert(conn);

  asio::ip::tcp::socket server_end(io);
  server_end.assign(asio::ip::tcp::v4(), fds[0]);
  asio::local::stream_protocol::socket client_end(io);
  client_end.assign(asio::local::stream_protocol(), fds[1]);

  std::string received;
  start(impl, conn, std::move(server_end));
  asio::co_spawn(io, client(client_end, data, size, received), asio::detached);
  io.run();

  // Every byte the server sends belongs to a reply.
  check(received.empty() || received.starts_with("HTTP/1.1 ") || received.starts_with("HTTP/1.0 "));
  check(impl->connections.empty());
  return 0;
}
