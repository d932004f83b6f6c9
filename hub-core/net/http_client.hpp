// The HTTP client through which the hub calls the cloud.
//
// By default one request is one connection: resolve, connect and (for https)
// the TLS handshake within the connect limit, then the request, the reply head
// and the whole body within the request's own time limit when it has one. A
// client given an idle limit keeps finished connections for reuse instead,
// and sends a request again on a new connection once when a reused one fails
// before any byte of a reply (the server may have closed it meanwhile). A
// client may pin one host name to an address: no lookup is made for it, while
// SNI and the certificate check still use the name. Redirects are
// never followed: a 3xx reply reaches the caller as it is. TLS servers are
// verified against the system's public roots (or the roots given) with their
// host name, and the host name is sent as SNI. Plain http goes only to loopback
// hosts, so that a hub token never crosses a network in clear.
//
// A client is built once and shared; `send` may run on many coroutines at once.
// A pooled client keeps sockets of the io_context it sent on: use it from one
// context and let it go before that context does.
// Beast stays inside the .cpp: this header only needs Asio's awaitable.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub_core::net {

struct HttpHeader {
  std::string name{};
  std::string value{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};  // absolute http(s) URL
  std::vector<HttpHeader> headers{};
  std::string body{};
  // The whole exchange, connect to the end of the body; none leaves only the
  // client's connect limit.
  std::optional<std::chrono::milliseconds> timeout{};
};

enum class HttpBodyErrorKind {
  Timeout,   // the request's time limit ran out during the body
  TooLarge,  // declared or grown past the client's body limit
  Broken,    // connection lost or the body malformed
};

struct HttpBodyError {
  HttpBodyErrorKind kind;
  std::string message{};
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers{};
  std::string body{};
  // Set when the head arrived but the body could not be read to its end;
  // `body` then holds what came.
  std::optional<HttpBodyError> body_error{};

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpClientErrorKind {
  InvalidUrl,        // not an absolute http(s) URL
  PlainHttpRefused,  // http:// to a host that is not loopback
  Resolve,
  Connect,
  Tls,      // handshake or certificate verification
  Timeout,  // no reply head within the limit
  Io,       // sending the request or reading the head failed
};

struct HttpClientError {
  HttpClientErrorKind kind;
  std::string message{};
};

// Requests for `host` (lower case, as a URL names it) connect to `address`
// at the URL's port.
struct PinnedHost {
  std::string host{};
  boost::asio::ip::address address{};
};

struct HttpClientConfig {
  std::string user_agent = "RurizIzi/0.1.0";
  std::chrono::milliseconds connect_timeout{5000};
  // The limit of a request that brings none of its own; none: no limit.
  std::optional<std::chrono::milliseconds> request_timeout{};
  std::optional<PinnedHost> pinned{};
  // Keep finished connections for reuse while idle for less than this; none:
  // one connection per request. Stay under the server's own idle limit.
  std::optional<std::chrono::milliseconds> keep_alive_idle{};
  // The system's public roots (the distribution's Mozilla list).
  bool system_roots = true;
  // Further trusted roots in PEM (tests give the root of their own server).
  std::vector<std::string> extra_root_pems{};
  // The library's default body limit for a parsed reply.
  std::uint64_t body_limit = 8 * 1024 * 1024;
};

class HttpClient {
 public:
  // Fails with the TLS library's text when the trusted roots cannot be loaded.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientConfig config = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs on the calling coroutine's executor. The error means no reply head
  // arrived; a reply of any status is a value.
  boost::asio::awaitable<std::expected<HttpResponse, HttpClientError>> send(HttpRequest request) const;

  const HttpClientConfig& config() const;
  // Connections waiting for reuse (those past the idle limit included until
  // the next request drops them).
  std::size_t idle_connections() const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hub_core::net
