// Connections over plain TCP (the local API on the loopback address).
#include "hub-core/net/http_server_session.hpp"

namespace hub_core::net {

SessionStarter plain_session_starter(Handler handler) {
  return [handler = std::move(handler)](std::shared_ptr<HttpServer::Impl> impl,
                                        std::shared_ptr<Connection> conn,
                                        boost::asio::ip::tcp::socket socket) {
    using Session = detail::Session<boost::beast::tcp_stream>;
    auto session = std::make_shared<Session>(std::move(impl), std::move(conn), handler, std::move(socket));
    session->start();
  };
}

}  // namespace hub_core::net
