#include "hub-core/testing/fake_http_server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>
#include <thread>

#include "hub-core/util/text.hpp"

namespace hub_core::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct FakeHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  bool keep_alive = false;
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, FakeHttpReply> replies;
  std::map<std::pair<std::string, std::string>, std::vector<FakeHttpReply>> scripts;
  std::vector<RecordedRequest> requests;
  std::size_t connection_count = 0;

  FakeHttpReply reply_for(const http::request<http::string_body>& req, std::string server_name,
                          std::size_t connection_number) {
    RecordedRequest recorded;
    recorded.connection = connection_number;
    recorded.server_name = std::move(server_name);
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    for (const auto& f : req.base())
      recorded.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    recorded.body = req.body();
    recorded.received_at = std::chrono::steady_clock::now();
    const std::string path = recorded.target.substr(0, recorded.target.find('?'));
    std::lock_guard lock(mutex);
    const std::string method = recorded.method;
    requests.push_back(std::move(recorded));
    if (auto it = scripts.find({method, path}); it != scripts.end() && !it->second.empty()) {
      FakeHttpReply next = it->second.front();
      if (it->second.size() > 1) it->second.erase(it->second.begin());
      return next;
    }
    if (auto it = replies.find(path); it != replies.end()) return it->second;
    FakeHttpReply missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream& stream, std::string server_name) {
    std::size_t number = 0;
    {
      std::lock_guard lock(mutex);
      number = ++connection_count;
    }
    beast::flat_buffer buffer;
    for (;;) {
      const bool more = co_await serve_one(stream, buffer, server_name, number);
      if (!more) co_return;
    }
  }

  // False when the connection is to end.
  template <typename Stream>
  asio::awaitable<bool> serve_one(Stream& stream, beast::flat_buffer& buffer, const std::string& server_name,
                                  std::size_t number) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    auto [read_ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    (void)n;
    if (read_ec) co_return false;
    const auto& req = parser.get();
    const FakeHttpReply reply = reply_for(req, server_name, number);
    asio::steady_timer timer(io);
    if (reply.head_delay.count() > 0) {
      timer.expires_after(reply.head_delay);
      co_await timer.async_wait(kTuple);
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) res.set(k, v);
    res.body() = reply.body;
    res.prepare_payload();
    bool own_connection_header = false;
    for (const auto& [k, v] : reply.headers)
      own_connection_header = own_connection_header || iequals(k, "connection");
    if (!own_connection_header) res.keep_alive(keep_alive ? req.keep_alive() : false);
    const bool again = keep_alive && res.keep_alive() && req.keep_alive() && !reply.drop_connection;
    http::response_serializer<http::string_body> serializer(res);
    auto [head_ec, head_n] = co_await http::async_write_header(stream, serializer, kTuple);
    (void)head_n;
    if (head_ec) co_return false;
    if (reply.body_delay.count() > 0) {
      timer.expires_after(reply.body_delay);
      co_await timer.async_wait(kTuple);
    }
    if (reply.cut_body_after) {
      const std::size_t sent = std::min(*reply.cut_body_after, reply.body.size());
      co_await asio::async_write(stream, asio::buffer(reply.body.data(), sent), kTuple);
      co_return false;
    }
    auto [write_ec, write_n] = co_await http::async_write(stream, serializer, kTuple);
    (void)write_n;
    co_return again && !write_ec;
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      std::string no_server_name;
      co_await serve(stream, std::move(no_server_name));
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [hs_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (hs_ec) co_return;
    const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    std::string server_name = sni != nullptr ? sni : "";
    co_await serve(stream, std::move(server_name));
    beast::get_lowest_layer(stream).close();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  void start() {
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(tcp::endpoint(asio::ip::make_address(address), port));
    acceptor.listen();
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
};

FakeHttpServer::FakeHttpServer() : state_(std::make_shared<State>()) {
  state_->start();
}

FakeHttpServer::FakeHttpServer(FakeTlsIdentity identity) : state_(std::make_shared<State>()) {
  state_->tls.emplace(asio::ssl::context::tls_server);
  state_->tls->use_certificate_chain(asio::buffer(identity.cert_pem));
  state_->tls->use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
  state_->start();
}

FakeHttpServer::FakeHttpServer(FakeHttpServerOptions options) : state_(std::make_shared<State>()) {
  if (options.tls) {
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
    state_->tls->use_private_key(asio::buffer(options.tls->key_pem), asio::ssl::context::pem);
  }
  state_->address = std::move(options.address);
  state_->port = options.port;
  state_->keep_alive = options.keep_alive;
  state_->start();
}

FakeHttpServer::~FakeHttpServer() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t FakeHttpServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string FakeHttpServer::origin() const {
  return std::string(state_->tls ? "https" : "http") + "://" + state_->address + ":" + std::to_string(port());
}

std::size_t FakeHttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connection_count;
}

void FakeHttpServer::set_reply(const std::string& path, FakeHttpReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::move(reply);
}

void FakeHttpServer::set_replies(const std::string& method, const std::string& path,
                                 std::vector<FakeHttpReply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[{method, path}] = std::move(replies);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace hub_core::testing
