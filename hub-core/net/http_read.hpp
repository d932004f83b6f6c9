// Internal to the HTTP server and client: reading one message, or its head,
// through a Beast parser from any stream. Include only from the Beast
// translation units of hub-core/net/.
//
// Beast's own `async_read` parses inside its completion handlers, where a
// throw from the parser (Beast throws on a field of 64 KiB, which a trailer
// can carry) leaves the io thread's `run()` and ends the process. Here every
// parse runs in the awaiting coroutine and what it throws comes back as a
// value. The buffer's `max_size` bounds what may wait unparsed at any time: a
// head, one chunk-size line with its extensions, a trailer part.
#pragma once

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <exception>
#include <string>

namespace hub_core::net::detail {

struct ReadResult {
  // Beast's codes: `end_of_stream` when the peer closed before a message
  // began; `header_limit` for a head that does not fit the buffer;
  // `buffer_overflow` for a chunk line or trailer part that does not; and
  // `bad_value` when the parser threw.
  boost::system::error_code ec{};
  // What the parser threw, when it did.
  std::string thrown{};
};

enum class ReadUntil { Head, Message };

template <class Stream, bool isRequest>
boost::asio::awaitable<ReadResult> read_http(Stream& stream, boost::beast::flat_buffer& buffer,
                                             boost::beast::http::basic_parser<isRequest>& parser,
                                             ReadUntil until) {
  namespace http = boost::beast::http;
  constexpr std::size_t kReadSize = 64 * 1024;
  auto done = [&] { return until == ReadUntil::Head ? parser.is_header_done() : parser.is_done(); };
  // Eager past the head, as Beast's reads are: one put parses all it can.
  parser.eager(until == ReadUntil::Message);

  ReadResult result;
  while (!done()) {
    while (buffer.size() != 0 && !done()) {
      boost::system::error_code ec;
      std::size_t used = 0;
      try {
        used = parser.put(buffer.data(), ec);
      } catch (const std::exception& e) {
        result.ec = http::error::bad_value;
        result.thrown = e.what();
        co_return result;
      }
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) {
        result.ec = ec;
        co_return result;
      }
      if (used == 0) break;
    }
    if (done()) break;

    const std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0) {
      result.ec = parser.is_header_done() ? http::error::buffer_overflow : http::error::header_limit;
      co_return result;
    }
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(std::min(room, kReadSize)),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
    buffer.commit(n);
    if (ec == boost::asio::error::eof) {
      if (!parser.got_some()) {
        result.ec = http::error::end_of_stream;
        co_return result;
      }
      boost::system::error_code eof_ec;
      parser.put_eof(eof_ec);
      result.ec = eof_ec;
      co_return result;
    }
    if (ec) {
      result.ec = ec;
      co_return result;
    }
  }
  co_return result;
}

}  // namespace hub_core::net::detail
