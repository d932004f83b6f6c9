// Connections over TLS (the LAN API), with a context built by the caller.
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl.hpp>

#include "hub-core/net/http_server_session.hpp"

namespace hub_core::net {

SessionStarter tls_session_starter(Handler handler, ssl_ctx_st* context) {
  // asio's context frees the handle it wraps, so it gets a reference of its own.
  SSL_CTX_up_ref(context);
  auto ctx = std::make_shared<boost::asio::ssl::context>(context);
  return [handler = std::move(handler), ctx](std::shared_ptr<HttpServer::Impl> impl,
                                             std::shared_ptr<Connection> conn,
                                             boost::asio::ip::tcp::socket socket) {
    using Session = detail::Session<boost::beast::ssl_stream<boost::beast::tcp_stream>>;
    auto session = std::make_shared<Session>(std::move(impl), std::move(conn), handler,
                                             boost::beast::tcp_stream(std::move(socket)), *ctx);
    session->keep(ctx);
    session->start();
  };
}

}  // namespace hub_core::net
