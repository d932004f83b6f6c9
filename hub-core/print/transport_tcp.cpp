// Raw TCP printing. `send` blocks its (blocking-pool) thread, yet every wait is bounded by a timer: the
// socket work runs as one coroutine on a private io_context for the length of the call. Asio writes with
// MSG_NOSIGNAL, so a printer that resets the connection gives an error, never SIGPIPE.
#include "hub-core/print/transport_tcp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <optional>
#include <string>

namespace hub_core::print {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The write limit measures progress: with Linux's autotuned send buffer (up to
// 4 MiB) one write waits for megabytes to drain, so a printer reading slowly
// but steadily would be cut off. A fixed small buffer and writes no larger
// than it make each timed wait one small step.
constexpr std::size_t kSendBufferBytes = 64 * 1024;

TransportError not_sent(std::string message) {
  return {TransportErrorKind::NotSent, std::move(message)};
}
TransportError maybe_sent(std::string message) {
  return {TransportErrorKind::MaybeSent, std::move(message)};
}

bool is_timeout(const boost::system::error_code& ec) {
  return ec == asio::error::timed_out || ec == asio::error::would_block || ec == asio::error::try_again;
}

asio::awaitable<SendResult> connect_and_write(const TcpTransport& transport,
                                              const std::vector<tcp::endpoint>& endpoints,
                                              std::span<const std::uint8_t> bytes) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor);
  boost::system::error_code ignored;

  std::string last_failure = "PRINTER_UNRESOLVABLE";
  bool connected = false;
  for (const tcp::endpoint& endpoint : endpoints) {
    socket.close(ignored);
    timer.expires_after(transport.connect_timeout());
    auto outcome = co_await (socket.async_connect(endpoint, use_tuple) || timer.async_wait(use_tuple));
    if (outcome.index() == 1) {
      last_failure = "PRINTER_CONNECT_TIMEOUT";
      continue;
    }
    const auto [ec] = std::get<0>(outcome);
    if (ec) {
      last_failure = fmt::format("PRINTER_CONNECT_FAILED:{}", ec.message());
      continue;
    }
    connected = true;
    break;
  }
  if (!connected) {
    socket.close(ignored);
    co_return std::unexpected(not_sent(std::move(last_failure)));
  }

  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(kSendBufferBytes)), ignored);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    timer.expires_after(transport.write_timeout());
    const std::size_t step = std::min(kSendBufferBytes, bytes.size() - offset);
    auto outcome = co_await (socket.async_write_some(asio::buffer(bytes.data() + offset, step), use_tuple) ||
                             timer.async_wait(use_tuple));
    if (outcome.index() == 1) {
      socket.close(ignored);
      co_return std::unexpected(maybe_sent("PRINTER_WRITE_TIMEOUT"));
    }
    const auto [ec, written] = std::get<0>(outcome);
    if (ec) {
      socket.close(ignored);
      if (is_timeout(ec)) co_return std::unexpected(maybe_sent("PRINTER_WRITE_TIMEOUT"));
      co_return std::unexpected(maybe_sent(fmt::format("PRINTER_WRITE_FAILED:{}", ec.message())));
    }
    offset += written;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  co_return SendResult{};
}

}  // namespace

SendResult send_to_endpoints(const TcpTransport& transport, const std::vector<tcp::endpoint>& endpoints,
                             std::span<const std::uint8_t> bytes) {
  if (endpoints.empty()) return std::unexpected(not_sent("PRINTER_UNRESOLVABLE"));
  for (const tcp::endpoint& endpoint : endpoints) {
    if (!address_allowed(endpoint.address(), transport.policy())) {
      return std::unexpected(not_sent("PRINTER_ADDRESS_NOT_ALLOWED"));
    }
  }
  asio::io_context io(1);
  std::optional<SendResult> result;
  std::exception_ptr failure;
  asio::co_spawn(io, connect_and_write(transport, endpoints, bytes), [&](std::exception_ptr e, SendResult r) {
    failure = e;
    if (!e) result = std::move(r);
  });
  io.run();
  // Only an allocation failure can get here; the print service turns it into an unknown outcome.
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

SendResult tcp_send(const TcpTransport& transport, std::span<const std::uint8_t> bytes) {
  asio::io_context io(1);
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  // No AI_ADDRCONFIG: it makes an IPv6 literal fail on a PC without a global IPv6 address.
  const auto results = resolver.resolve(transport.address().host, std::to_string(transport.address().port),
                                        tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected(not_sent(fmt::format("PRINTER_UNRESOLVABLE:{}", ec.message())));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return send_to_endpoints(transport, endpoints, bytes);
}

}  // namespace hub_core::print
