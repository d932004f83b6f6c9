#include "hub-core/net/http_client.hpp"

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

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/net/http_read.hpp"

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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto la = static_cast<unsigned char>(a[i]) | ((a[i] >= 'A' && a[i] <= 'Z') ? 0x20 : 0);
    const auto lb = static_cast<unsigned char>(b[i]) | ((b[i] >= 'A' && b[i] <= 'Z') ? 0x20 : 0);
    if (la != lb) return false;
  }
  return true;
}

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

// The reply head and body over an established stream; the stream's expiry is
// the request's deadline.
template <typename Stream>
asio::awaitable<std::expected<HttpResponse, HttpClientError>> exchange(Stream& stream,
                                                                       http::request<http::string_body> req,
                                                                       std::uint64_t body_limit) {
  auto [write_ec, written] = co_await http::async_write(stream, req, kTuple);
  (void)written;
  if (write_ec) {
    co_return std::unexpected(
        fail(is_timeout(write_ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Io,
             "sending the request failed: " + write_ec.message()));
  }

  beast::flat_buffer buffer(kReadBufferLimit);
  http::response_parser<http::string_body> parser;
  // The limit is the body's: a declared length above it still gives the
  // caller the head (status and headers) with the body marked unread.
  parser.body_limit(boost::none);
  if (req.method() == http::verb::head) parser.skip(true);
  auto head = co_await detail::read_http(stream, buffer, parser, detail::ReadUntil::Head);
  if (head.ec) {
    co_return std::unexpected(
        fail(is_timeout(head.ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Io,
             "no reply head: " + (head.thrown.empty() ? head.ec.message() : head.thrown)));
  }

  HttpResponse response;
  response.status = parser.get().result_int();
  for (const auto& field : parser.get().base()) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  if (!parser.is_done()) {
    const auto declared = parser.content_length();
    if (declared && *declared > body_limit) {
      response.body_error = beast::error_code(http::error::body_limit).message();
    } else {
      parser.body_limit(body_limit);
      auto body = co_await detail::read_http(stream, buffer, parser, detail::ReadUntil::Message);
      if (body.ec) response.body_error = body.thrown.empty() ? body.ec.message() : body.thrown;
    }
  }
  response.body = std::move(parser.get().body());
  co_return response;
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view http_client_error_code(HttpClientErrorKind kind) {
  switch (kind) {
    case HttpClientErrorKind::InvalidUrl: return "INVALID_URL";
    case HttpClientErrorKind::PlainHttpRefused: return "PLAIN_HTTP_REFUSED";
    case HttpClientErrorKind::Resolve: return "RESOLVE_FAILED";
    case HttpClientErrorKind::Connect: return "CONNECT_FAILED";
    case HttpClientErrorKind::Tls: return "TLS_FAILED";
    case HttpClientErrorKind::Timeout: return "TIMED_OUT";
    case HttpClientErrorKind::Io: return "IO_FAILED";
  }
  return "IO_FAILED";
}

struct HttpClient::Impl {
  HttpClientConfig config;
  asio::ssl::context tls{asio::ssl::context::tls_client};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientConfig& HttpClient::config() const {
  return impl_->config;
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
  impl->config = std::move(config);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

asio::awaitable<std::expected<HttpResponse, HttpClientError>> HttpClient::send(HttpRequest request) const {
  const HttpClientConfig& config = impl_->config;
  auto executor = co_await asio::this_coro::executor;

  auto url = parse_absolute_url(request.url);
  if (!url) co_return std::unexpected(fail(HttpClientErrorKind::InvalidUrl, url.error()));
  if (!url->is_http() || url->host.empty()) {
    co_return std::unexpected(fail(HttpClientErrorKind::InvalidUrl, "not an http or https URL"));
  }
  const bool secure = url->scheme == "https";
  if (!secure && !is_loopback_host(url->host)) {
    co_return std::unexpected(
        fail(HttpClientErrorKind::PlainHttpRefused, "plain http is only for loopback hosts"));
  }

  const auto start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      request.timeout ? std::optional(start + *request.timeout) : std::nullopt;
  Clock::time_point connect_deadline = start + config.connect_timeout;
  if (deadline && *deadline < connect_deadline) connect_deadline = *deadline;

  std::string resolve_host = url->host;
  if (resolve_host.front() == '[') resolve_host = resolve_host.substr(1, resolve_host.size() - 2);

  tcp::resolver resolver(executor);
  asio::steady_timer resolve_timer(executor);
  resolve_timer.expires_at(connect_deadline);
  // The resolver has no expiry of its own: race it against the timer, which
  // cancels the loser and waits for it.
  auto resolved =
      co_await (resolver.async_resolve(resolve_host, std::to_string(url->effective_port()), kTuple) ||
                resolve_timer.async_wait(kTuple));
  if (resolved.index() == 1)
    co_return std::unexpected(fail(HttpClientErrorKind::Timeout, "name resolution timed out"));
  auto [resolve_ec, results] = std::get<0>(std::move(resolved));
  if (resolve_ec) co_return std::unexpected(fail(HttpClientErrorKind::Resolve, resolve_ec.message()));

  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    // A loopback name must not lead a plain request off this machine.
    if (!secure && !entry.endpoint().address().is_loopback()) continue;
    endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) {
    co_return std::unexpected(
        fail(HttpClientErrorKind::PlainHttpRefused, "the host resolved to no loopback address"));
  }

  http::request<http::string_body> req;
  if (const auto verb = http::string_to_verb(request.method); verb != http::verb::unknown) {
    req.method(verb);
  } else {
    req.method_string(request.method);
  }
  req.target(url->target);
  req.version(11);
  req.set(http::field::host, url->port ? url->host + ":" + std::to_string(*url->port) : url->host);
  req.set(http::field::user_agent, config.user_agent);
  for (const auto& h : request.headers) req.set(h.name, h.value);
  req.keep_alive(false);
  req.body() = std::move(request.body);
  if (!req.body().empty() || req.method() == http::verb::post || req.method() == http::verb::put ||
      req.method() == http::verb::patch) {
    req.prepare_payload();
  }

  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_at(connect_deadline);
  auto [connect_ec, connected] = co_await tcp_stream.async_connect(endpoints, kTuple);
  (void)connected;
  if (connect_ec) {
    if (is_timeout(connect_ec))
      co_return std::unexpected(fail(HttpClientErrorKind::Timeout, "connect timed out"));
    co_return std::unexpected(fail(HttpClientErrorKind::Connect, connect_ec.message()));
  }

  if (!secure) {
    if (deadline)
      tcp_stream.expires_at(*deadline);
    else
      tcp_stream.expires_never();
    auto result = co_await exchange(tcp_stream, std::move(req), config.body_limit);
    boost::system::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }

  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), impl_->tls);
  SSL* ssl = tls_stream.native_handle();
  const bool ip_host = is_ip_address_host(url->host);
  if (!ip_host && SSL_set_tlsext_host_name(ssl, url->host.c_str()) != 1) {
    co_return std::unexpected(fail(HttpClientErrorKind::Tls, "the host name could not be set for SNI"));
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool name_set = ip_host
                            ? X509_VERIFY_PARAM_set1_ip_asc(param, resolve_host.c_str()) == 1
                            : X509_VERIFY_PARAM_set1_host(param, url->host.c_str(), url->host.size()) == 1;
  if (!name_set)
    co_return std::unexpected(fail(HttpClientErrorKind::Tls, "the host name could not be set for checks"));

  beast::get_lowest_layer(tls_stream).expires_at(connect_deadline);
  auto [handshake_ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (handshake_ec) {
    co_return std::unexpected(
        fail(is_timeout(handshake_ec) ? HttpClientErrorKind::Timeout : HttpClientErrorKind::Tls,
             tls_error_text(handshake_ec, ssl)));
  }
  if (deadline)
    beast::get_lowest_layer(tls_stream).expires_at(*deadline);
  else
    beast::get_lowest_layer(tls_stream).expires_never();
  auto result = co_await exchange(tls_stream, std::move(req), config.body_limit);
  // No TLS close handshake: the reply is complete, and a peer that never
  // answers the close must not hold the caller.
  beast::get_lowest_layer(tls_stream).close();
  co_return result;
}

}  // namespace hub_core::net
