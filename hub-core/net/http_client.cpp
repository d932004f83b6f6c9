#include "hub-core/net/http_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <vector>

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/net/http_read.hpp"
#include "hub-core/net/transfer_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What may wait unparsed in a reply: its head, one chunk-size line, the trailer part.
constexpr std::size_t kReadBufferLimit = 16 * 1024;

HttpClientError fail(HttpClientErrorKind kind, std::string message) {
  return {kind, std::move(message)};
}

bool is_timeout(const boost::system::error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::timed_out;
}

std::string tls_error_text(const boost::system::error_code& ec, SSL* ssl) {
  std::string text = ec.message();
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
  return text;
}

HttpBodyErrorKind body_error_kind(const boost::system::error_code& ec) {
  if (is_timeout(ec)) return HttpBodyErrorKind::Timeout;
  if (ec == http::error::body_limit) return HttpBodyErrorKind::TooLarge;
  return HttpBodyErrorKind::Broken;
}

TransferFraming reply_framing(const http::response_parser<http::string_body>& parser) {
  std::vector<std::string_view> values;
  for (const auto& field : parser.get().base()) {
    if (field.name() == http::field::transfer_encoding) values.push_back(field.value());
  }
  return transfer_framing(values);
}

// A reply whose last transfer coding is not chunked ends where the server
// closes the connection, whatever length it declared; what arrives is taken as
// it is.
template <typename Stream>
asio::awaitable<std::optional<HttpBodyError>> read_to_close(Stream& stream, beast::flat_buffer& buffer,
                                                            std::uint64_t limit, std::string& body) {
  body.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  std::vector<char> chunk(16 * 1024);
  while (body.size() <= limit) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), kTuple);
    body.append(chunk.data(), n);
    if (ec == asio::error::eof) break;
    if (ec) co_return HttpBodyError{body_error_kind(ec), ec.message()};
  }
  if (body.size() <= limit) co_return std::nullopt;
  body.resize(limit);
  co_return HttpBodyError{HttpBodyErrorKind::TooLarge, beast::error_code(http::error::body_limit).message()};
}

struct Exchanged {
  std::expected<HttpResponse, HttpClientError> result;
  // Some byte of a reply arrived: a failure past this point is the server's
  // answer, not a connection that was already gone.
  bool reply_started = false;
  // The whole reply was read and both sides keep the connection open.
  bool reusable = false;
};

// The reply head and body over an established stream; the stream's expiry is
// the request's deadline.
template <typename Stream>
asio::awaitable<Exchanged> exchange(Stream& stream, http::request<http::string_body> req,
                                    std::uint64_t body_limit) {
  auto [write_ec, written] = co_await http::async_write(stream, req, kTuple);
  (void)written;
  if (write_ec) {
    co_return Exchanged{
        std::unexpected(fail(is_timeout(write_ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Io,
                             "sending the request failed: " + write_ec.message()))};
  }

  beast::flat_buffer buffer(kReadBufferLimit);
  http::response_parser<http::string_body> parser;
  // The limit is the body's: a declared length above it still gives the
  // caller the head (status and headers) with the body marked unread.
  parser.body_limit(boost::none);
  if (req.method() == http::verb::head) parser.skip(true);
  auto head = co_await detail::read_http(stream, buffer, parser, detail::ReadUntil::Head);
  if (head.ec) {
    const bool started = parser.got_some() || buffer.size() != 0;
    co_return Exchanged{
        std::unexpected(fail(is_timeout(head.ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Io,
                             "no reply head: " + (head.thrown.empty() ? head.ec.message() : head.thrown))),
        started};
  }

  HttpResponse response;
  response.status = parser.get().result_int();
  for (const auto& field : parser.get().base()) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  const TransferFraming framing = reply_framing(parser);
  const bool bodiless = req.method() == http::verb::head || response.status == 204 || response.status == 304;
  if (framing == TransferFraming::Unreadable && !bodiless) {
    response.body_error =
        HttpBodyError{HttpBodyErrorKind::Broken, "transfer-encoding other than chunked alone"};
  } else if (framing == TransferFraming::ChunkedNotLast && !bodiless) {
    response.body_error = co_await read_to_close(stream, buffer, body_limit, response.body);
    co_return Exchanged{std::move(response), true, false};
  } else if (!parser.is_done()) {
    const auto declared = parser.content_length();
    if (declared && *declared > body_limit) {
      response.body_error =
          HttpBodyError{HttpBodyErrorKind::TooLarge, beast::error_code(http::error::body_limit).message()};
    } else {
      parser.body_limit(body_limit);
      auto body = co_await detail::read_http(stream, buffer, parser, detail::ReadUntil::Message);
      if (body.ec) {
        response.body_error =
            HttpBodyError{body.thrown.empty() ? body_error_kind(body.ec) : HttpBodyErrorKind::Broken,
                          body.thrown.empty() ? body.ec.message() : body.thrown};
      }
    }
  }
  const bool reusable = !response.body_error && parser.is_done() && parser.get().keep_alive() &&
                        req.keep_alive() &&
                        (framing == TransferFraming::None || framing == TransferFraming::Chunked);
  response.body = std::move(parser.get().body());
  co_return Exchanged{std::move(response), true, reusable};
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

namespace {

// One open connection and what it may be reused for.
struct Connection {
  std::string key;  // scheme, host as sent and the address connected to
  std::optional<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
  Clock::time_point idle_since{};

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

// Idle connections one client keeps at most; more are closed when they finish.
constexpr std::size_t kIdleLimit = 32;

}  // namespace

struct HttpClient::Impl {
  HttpClientConfig config;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  mutable std::mutex pool_mutex;
  std::vector<std::unique_ptr<Connection>> idle;

  std::unique_ptr<Connection> take_idle(const std::string& key) {
    std::vector<std::unique_ptr<Connection>> expired;
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(pool_mutex);
      const auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - (*it)->idle_since >= *config.keep_alive_idle) {
          expired.push_back(std::move(*it));
          it = idle.erase(it);
        } else if (!found && (*it)->key == key) {
          found = std::move(*it);
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
    }
    return found;  // the expired ones close here, outside the lock
  }

  void give_back(std::unique_ptr<Connection> connection) {
    connection->idle_since = Clock::now();
    connection->lowest().expires_never();
    std::lock_guard lock(pool_mutex);
    if (idle.size() < kIdleLimit) idle.push_back(std::move(connection));
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientConfig& HttpClient::config() const {
  return impl_->config;
}

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(impl_->pool_mutex);
  return impl_->idle.size();
}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientConfig config) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  impl->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1,
                        ec);
  if (!ec) impl->tls.set_verify_mode(asio::ssl::verify_peer, ec);
  if (!ec && config.system_roots) impl->tls.set_default_verify_paths(ec);
  if (ec) return std::unexpected("TLS roots could not be loaded: " + ec.message());
  for (const auto& pem : config.extra_root_pems) {
    impl->tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) return std::unexpected("TLS root could not be loaded: " + ec.message());
  }
  if (config.pinned) {
    config.pinned->host = ascii_lower(config.pinned->host);
  }
  impl->config = std::move(config);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

namespace {

struct Target {
  ParsedUrl url;
  bool secure = false;
  std::string address_host;  // the host without IPv6 brackets
  std::vector<tcp::endpoint> endpoints;
};

// A new connection to the first endpoint that answers, with the TLS handshake
// for https, all before `connect_deadline`.
asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpClientError>> open_connection(
    asio::any_io_executor executor, asio::ssl::context& tls, const Target& target,
    Clock::time_point connect_deadline) {
  auto connection = std::make_unique<Connection>();
  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_at(connect_deadline);
  auto [connect_ec, connected] = co_await tcp_stream.async_connect(target.endpoints, kTuple);
  (void)connected;
  if (connect_ec) {
    if (is_timeout(connect_ec))
      co_return std::unexpected(fail(HttpClientErrorKind::Timeout, "connect timed out"));
    co_return std::unexpected(fail(HttpClientErrorKind::Connect, connect_ec.message()));
  }
  if (!target.secure) {
    connection->plain.emplace(std::move(tcp_stream));
    co_return connection;
  }

  connection->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(tcp_stream), tls);
  auto& tls_stream = *connection->tls;
  SSL* ssl = tls_stream.native_handle();
  const std::string& host = target.url.host;
  const bool ip_host = is_ip_address_host(host);
  if (!ip_host && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    co_return std::unexpected(fail(HttpClientErrorKind::Tls, "the host name could not be set for SNI"));
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool name_set = ip_host ? X509_VERIFY_PARAM_set1_ip_asc(param, target.address_host.c_str()) == 1
                                : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
  if (!name_set)
    co_return std::unexpected(fail(HttpClientErrorKind::Tls, "the host name could not be set for checks"));

  auto [handshake_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (handshake_ec) {
    co_return std::unexpected(
        fail(is_timeout(handshake_ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Tls,
             tls_error_text(handshake_ec, ssl)));
  }
  co_return connection;
}

asio::awaitable<Exchanged> exchange_on(Connection& connection, http::request<http::string_body> req,
                                       std::optional<Clock::time_point> deadline, std::uint64_t body_limit) {
  auto& lowest = connection.lowest();
  if (deadline)
    lowest.expires_at(*deadline);
  else
    lowest.expires_never();
  if (connection.tls) co_return co_await exchange(*connection.tls, std::move(req), body_limit);
  co_return co_await exchange(*connection.plain, std::move(req), body_limit);
}

void close_connection(Connection& connection) {
  // No TLS close handshake: the reply is complete, and a peer that never
  // answers the close must not hold the caller.
  boost::system::error_code ignored;
  connection.lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection.lowest().close();
}

}  // namespace

asio::awaitable<std::expected<HttpResponse, HttpClientError>> HttpClient::send(HttpRequest request) const {
  const HttpClientConfig& config = impl_->config;
  auto executor = co_await asio::this_coro::executor;

  auto url = parse_absolute_url(request.url);
  if (!url) co_return std::unexpected(fail(HttpClientErrorKind::InvalidUrl, url.error()));
  if (!url->is_http() || url->host.empty()) {
    co_return std::unexpected(fail(HttpClientErrorKind::InvalidUrl, "not an http or https URL"));
  }
  Target target;
  target.url = std::move(*url);
  target.secure = target.url.scheme == "https";
  const std::string& host = target.url.host;
  const bool pinned = config.pinned && config.pinned->host == host;
  if (!target.secure && !(pinned ? config.pinned->address.is_loopback() : is_loopback_host(host))) {
    co_return std::unexpected(
        fail(HttpClientErrorKind::PlainHttpRefused, "plain http is only for loopback hosts"));
  }

  const auto start = Clock::now();
  const auto limit = request.timeout ? request.timeout : config.request_timeout;
  const std::optional<Clock::time_point> deadline = limit ? std::optional(start + *limit) : std::nullopt;
  Clock::time_point connect_deadline = start + config.connect_timeout;
  if (deadline && *deadline < connect_deadline) connect_deadline = *deadline;

  target.address_host = host;
  if (target.address_host.front() == '[')
    target.address_host = target.address_host.substr(1, target.address_host.size() - 2);

  if (pinned) {
    target.endpoints.emplace_back(config.pinned->address, target.url.effective_port());
  } else {
    tcp::resolver resolver(executor);
    asio::steady_timer resolve_timer(executor);
    resolve_timer.expires_at(connect_deadline);
    // The resolver has no expiry of its own: race it against the timer, which
    // cancels the loser and waits for it.
    const std::string port = std::to_string(target.url.effective_port());
    auto resolved = co_await (resolver.async_resolve(target.address_host, port, kTuple) ||
                              resolve_timer.async_wait(kTuple));
    if (resolved.index() == 1)
      co_return std::unexpected(fail(HttpClientErrorKind::Timeout, "name resolution timed out"));
    auto [resolve_ec, results] = std::get<0>(std::move(resolved));
    if (resolve_ec) co_return std::unexpected(fail(HttpClientErrorKind::Resolve, resolve_ec.message()));
    for (const auto& entry : results) {
      // A loopback name must not lead a plain request off this machine.
      if (!target.secure && !entry.endpoint().address().is_loopback()) continue;
      target.endpoints.push_back(entry.endpoint());
    }
    if (target.endpoints.empty()) {
      co_return std::unexpected(
          fail(HttpClientErrorKind::PlainHttpRefused, "the host resolved to no loopback address"));
    }
  }

  http::request<http::string_body> req;
  if (const auto verb = http::string_to_verb(request.method); verb != http::verb::unknown) {
    req.method(verb);
  } else {
    req.method_string(request.method);
  }
  req.target(target.url.target);
  req.version(11);
  req.set(http::field::host,
          target.url.port ? host + ":" + std::to_string(*target.url.port) : target.url.host);
  req.set(http::field::user_agent, config.user_agent);
  for (const auto& h : request.headers) req.set(h.name, h.value);
  const bool pooled = config.keep_alive_idle.has_value();
  req.keep_alive(pooled);
  req.body() = std::move(request.body);
  if (!req.body().empty() || req.method() == http::verb::post || req.method() == http::verb::put ||
      req.method() == http::verb::patch) {
    req.prepare_payload();
  }

  std::string key;
  if (pooled) {
    key = target.url.scheme + "|" + std::string(req[http::field::host]);
    for (const auto& endpoint : target.endpoints) {
      key += fmt::format("|{}:{}", endpoint.address().to_string(), endpoint.port());
    }
    if (auto reused = impl_->take_idle(key)) {
      auto outcome = co_await exchange_on(*reused, req, deadline, config.body_limit);
      const bool gone_before_reply = !outcome.result && !outcome.reply_started &&
                                     outcome.result.error().kind != HttpClientErrorKind::Timeout;
      if (!gone_before_reply) {
        if (outcome.reusable) {
          impl_->give_back(std::move(reused));
        } else {
          close_connection(*reused);
        }
        co_return std::move(outcome.result);
      }
      close_connection(*reused);
      // The server had closed it: the request goes once more, on a new one.
    }
  }

  auto opened = co_await open_connection(executor, impl_->tls, target, connect_deadline);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto connection = std::move(*opened);
  auto outcome = co_await exchange_on(*connection, std::move(req), deadline, config.body_limit);
  if (pooled && outcome.reusable) {
    connection->key = std::move(key);
    impl_->give_back(std::move(connection));
  } else {
    close_connection(*connection);
  }
  co_return std::move(outcome.result);
}

}  // namespace hub_core::net
