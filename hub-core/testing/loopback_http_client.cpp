#include "hub-core/testing/loopback_http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "hub-core/util/text.hpp"

namespace hub_core::testing {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a write to a peer-closed
// socket fail with EPIPE instead of raising SIGPIPE. Any zero or negative result other than EINTR
// fails the whole write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Names are stored lowered by `exchange`, so lowering only the wanted name makes the lookup
// case-insensitive; a repeated header yields its first value.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

LoopbackHttpClient::LoopbackHttpClient(std::uint16_t port, std::string origin,
                                       std::chrono::milliseconds timeout)
    : port_(port), origin_(std::move(origin)), timeout_(timeout) {}

LoopbackHttpClient::~LoopbackHttpClient() {
  close();
}

bool LoopbackHttpClient::connect() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  timeval limit{};
  // Splits the limit for the socket options, e.g. 2500 ms gives 2 s and 500000 µs; the option
  // calls' failures are ignored.
  limit.tv_sec = static_cast<time_t>(timeout_.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout_.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket, so `fd_` is back at -1 and the next call tries again from
  // scratch.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  return true;
}

// Buffered bytes are dropped too, since leftovers from one connection can never belong to a reply
// on another.
void LoopbackHttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_.clear();
}

std::optional<HttpReply> LoopbackHttpClient::send(std::string_view method, std::string_view target,
                                                  std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nhost: 127.0.0.1:");
  request.append(std::to_string(port_)).append("\r\n");
  if (!origin_.empty()) request.append("origin: ").append(origin_).append("\r\n");
  // A POST with no body still gets `content-length: 0`.
  if (!body.empty() || method == "POST") {
    request.append("content-type: application/json\r\ncontent-length: ");
    request.append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);

  // A kept-alive connection the server has closed meanwhile fails at once
  // with no reply byte: try once more on a new one.
  const bool reused = fd_ >= 0;
  if (auto reply = exchange(request)) return reply;
  // Retries only a reused connection that failed before any reply byte; a fresh connection's
  // failure or a time-out returns none at once.
  if (!reused || !stale_) return std::nullopt;
  return exchange(request);
}

std::optional<HttpReply> LoopbackHttpClient::exchange(const std::string& request) {
  // Reset first so `stale_` describes only this attempt.
  stale_ = false;
  if (fd_ < 0 && !connect()) return std::nullopt;
  if (!write_all(fd_, request)) {
    stale_ = true;
    close();
    return std::nullopt;
  }
  bool received = false;
  // Reads one chunk into `buffered_`, retrying on EINTR; false on close, error or time-out.
  // `received` marks that this exchange got some byte, so a later close counts as a cut-off reply
  // rather than a stale connection.
  auto fill = [this, &received]() {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Closed or reset before any reply byte; a time-out is no stale connection.
        stale_ = !received && (n == 0 || errno == ECONNRESET || errno == EPIPE);
        return false;
      }
      received = true;
      buffered_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t head_end;
  // The head may already sit in `buffered_` from an earlier read, so the buffer is searched before
  // reading more.
  while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      close();
      return std::nullopt;
    }
  }
  HttpReply reply;
  std::string_view head(buffered_.data(), head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // Needs at least `HTTP/1.1 200`, 12 characters; the code is read from characters 9 to 11, so
  // `HTTP/1.1 404 Not Found` gives 404, and an unparsable code leaves status 0.
  if (status_line.size() < 12) {
    close();
    return std::nullopt;
  }
  std::from_chars(status_line.data() + 9, status_line.data() + 12, reply.status);
  std::optional<std::size_t> length;
  bool server_closes = false;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const std::size_t colon = line.find(':');
    // Lines without a colon are skipped; names are lowered and values trimmed of spaces at both
    // ends.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    reply.headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
    const auto& [name, text] = reply.headers.back();
    if (name == "content-length") {
      std::size_t n = 0;
      // An unparsable length leaves n at 0, so the body is taken as empty; with several lengths
      // the last one wins.
      std::from_chars(text.data(), text.data() + text.size(), n);
      length = n;
    }
    if (name == "connection" && ascii_lower(text) == "close") server_closes = true;
  }
  // Drops the head and its 4-byte blank line so the body starts at offset 0.
  buffered_.erase(0, head_end + 4);
  if (length) {
    // Bytes beyond the length stay in the buffer for the next reply on this connection.
    while (buffered_.size() < *length) {
      if (!fill()) {
        close();
        return std::nullopt;
      }
    }
    reply.body = buffered_.substr(0, *length);
    buffered_.erase(0, *length);
  } else if (reply.status != 204 && reply.status != 304) {
    while (fill()) {
    }
    reply.body = std::move(buffered_);
    server_closes = true;
  }
  // Closing makes the next `send` connect afresh instead of writing to a socket the server is
  // ending.
  if (server_closes) close();
  return reply;
}

}  // namespace hub_core::testing
