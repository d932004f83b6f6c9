// Internal to the HTTP server: one connection served as one coroutine, for a
// plain TCP stream, a TLS stream over it, or an in-memory stream (Beast's
// test stream; no time limits apply to it). Include only from
// hub-core/net/http_server_plain.cpp, http_server_tls.cpp and tests or fuzz
// targets of the session (Beast is heavy).
//
// A session over an in-memory stream needs no listener:
//   auto impl = std::make_shared<HttpServer::Impl>(ex, tcp::acceptor(ex), config);
//   auto conn = std::make_shared<Connection>(asio::make_strand(ex));
//   std::make_shared<Session<beast::test::stream>>(impl, conn, handler, std::move(server_end))->start();
#pragma once

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "hub-core/net/http_read.hpp"
#include "hub-core/net/http_server_impl.hpp"
#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/transfer_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A body the handler left unread is read and dropped, to keep the connection,
// when it is at most this long; a longer one closes the connection instead.
inline constexpr std::size_t kDrainLimit = 64 * 1024;
inline constexpr std::chrono::seconds kLingerTime{1};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  using Lowest = std::remove_reference_t<decltype(beast::get_lowest_layer(std::declval<Stream&>()))>;
  static constexpr bool kSocket = std::is_same_v<Lowest, beast::tcp_stream>;
  static constexpr bool kTls = kSocket && !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... StreamArgs>
  Session(std::shared_ptr<HttpServer::Impl> impl, std::shared_ptr<Connection> conn, Handler handler,
          StreamArgs&&... args)
      : impl_(std::move(impl)),
        conn_(std::move(conn)),
        handler_(std::move(handler)),
        stream_(std::forward<StreamArgs>(args)...),
        buffer_(impl_->config.header_limit) {}

  static asio::awaitable<void> main(std::shared_ptr<Session> self) {
    try {
      co_await self->serve();
    } catch (const std::exception& e) {
      if (!self->impl_->stopping) self->debug_error(e.what());
    } catch (...) {
      if (!self->impl_->stopping) self->debug_error("unknown exception");
    }
    self->close();
    self->impl_->connection_ended(self->impl_, self->conn_);
  }

  // Keeps `owner` (the TLS context) alive as long as the stream.
  void keep(std::shared_ptr<void> owner) { keep_ = std::move(owner); }

  void start() {
    std::weak_ptr<Session> weak = this->shared_from_this();
    conn_->cancel_io = [weak] {
      if (auto s = weak.lock()) s->cancel();
    };
    conn_->close_io = [weak] {
      if (auto s = weak.lock()) s->close();
    };
    asio::co_spawn(conn_->strand, main(this->shared_from_this()),
                   asio::bind_cancellation_slot(conn_->cancel.slot(), asio::detached));
  }

 private:
  enum class BodyState { Unread, Read, Failed };

  const HttpServerConfig& cfg() const { return impl_->config; }
  Lowest& lowest() { return beast::get_lowest_layer(stream_); }

  void expire_after(std::chrono::milliseconds limit) {
    if constexpr (kSocket) lowest().expires_after(limit);
  }

  void cancel() {
    if constexpr (kSocket) {
      lowest().cancel();
    } else {
      lowest().close();
    }
  }

  void close() {
    if constexpr (kSocket) {
      boost::system::error_code ignored;
      lowest().socket().close(ignored);
    } else {
      lowest().close();
    }
  }

  void shutdown_send() {
    if constexpr (kSocket) {
      boost::system::error_code ignored;
      lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    } else {
      lowest().close();
    }
  }

  // A parser that threw: the client sent something Beast could not hold.
  // Logged once; the connection then closes.
  void warn_if_thrown(const ReadResult& result) {
    if (result.thrown.empty()) return;
    impl_->peer_warnings.log(
        impl_->log, logging::Level::Warn,
        fmt::format("{} request could not be parsed; connection closed", cfg().log_label),
        {logging::field("error", result.thrown)});
  }

  // Only a body framed as exactly one chunked coding, or by its length, is
  // read: any other Transfer-Encoding would leave the body to be taken as the
  // next request.
  bool readable_framing() const {
    std::vector<std::string_view> values;
    for (const auto& f : parser_->get()) {
      if (f.name() == http::field::transfer_encoding) values.push_back(f.value());
    }
    const auto framing = transfer_framing(values);
    return framing == TransferFraming::None || framing == TransferFraming::Chunked;
  }

  void debug_error(std::string_view error) {
    impl_->log.debug(fmt::format("{} connection ended with an error", cfg().log_label),
                     {logging::field("error", error)});
  }

  asio::awaitable<void> serve() {
    if constexpr (kTls) {
      expire_after(cfg().tls_handshake_timeout);
      auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (ec) {
        if (ec != beast::error::timeout && !impl_->stopping) {
          impl_->log.debug(fmt::format("{} TLS handshake failed", cfg().log_label),
                           {logging::field("error", ec.message())});
        }
        co_return;
      }
    }

    while (!impl_->stopping) {
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(cfg().header_limit));
      parser_->body_limit(boost::none);
      body_state_ = BodyState::Unread;
      continue_sent_ = false;

      expire_after(cfg().head_timeout);
      auto head = co_await read_http(stream_, buffer_, *parser_, ReadUntil::Head);
      if (head.ec) {
        warn_if_thrown(head);
        co_await head_failed(head.ec);
        co_return;
      }
      if (!readable_framing()) {
        debug_error("transfer-encoding other than chunked alone");
        co_await refuse(400);
        co_return;
      }
      conn_->busy = true;
      bool keep = co_await answer();
      conn_->busy = false;
      if (!keep) co_return;
    }
  }

  asio::awaitable<void> head_failed(boost::system::error_code ec) {
    if (ec == http::error::end_of_stream || impl_->stopping) co_return;
    if (ec == beast::error::timeout) {
      // An idle connection timing out is routine; a half-sent head is not.
      if (parser_->got_some() || buffer_.size() != 0) debug_error(ec.message());
      co_return;
    }
    debug_error(ec.message());
    if (ec.category() != http::make_error_code(http::error::bad_target).category()) co_return;
    // A malformed head: tell the client, then close.
    co_await refuse((ec == http::error::header_limit) ? 431 : 400);
  }

  asio::awaitable<void> refuse(std::uint16_t status) {
    Response refused;
    refused.status = status;
    const ReplyFraming closing{.version = 11, .keep_alive = false, .head_only = false};
    co_await write(std::move(refused), closing);
    co_await close_gracefully(true);
  }

  bool expects_continue() const {
    const auto& req = parser_->get();
    auto expect = req[http::field::expect];
    return req.version() >= 11 && iequals(expect, "100-continue");
  }

  asio::awaitable<BodyResult> read_body(std::size_t limit) {
    if (body_state_ != BodyState::Unread) {
      co_return std::unexpected(BodyError{BodyErrorKind::Failed, "body already read"});
    }
    if (parser_->is_done()) {
      body_state_ = BodyState::Read;
      co_return std::string();
    }
    auto length = parser_->content_length();
    if (length && *length > limit) {
      body_state_ = BodyState::Failed;
      co_return std::unexpected(BodyError{BodyErrorKind::TooLarge, "body over limit"});
    }
    if (expects_continue()) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      expire_after(cfg().write_timeout);
      auto [ec, n] = co_await http::async_write(stream_, go_on, use_tuple);
      continue_sent_ = true;
      if (ec) {
        body_state_ = BodyState::Failed;
        co_return std::unexpected(BodyError{BodyErrorKind::Failed, ec.message()});
      }
    }
    parser_->body_limit(limit);
    expire_after(cfg().body_timeout);
    auto read = co_await read_http(stream_, buffer_, *parser_, ReadUntil::Message);
    if (read.ec) {
      warn_if_thrown(read);
      body_state_ = BodyState::Failed;
      if (read.ec == http::error::body_limit) {
        co_return std::unexpected(BodyError{BodyErrorKind::TooLarge, "body over limit"});
      }
      co_return std::unexpected(BodyError{BodyErrorKind::Failed, read.ec.message()});
    }
    body_state_ = BodyState::Read;
    co_return std::move(parser_->get().body());
  }

  Request make_head() {
    const auto& req = parser_->get();
    Request request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    for (const auto& f : req) request.headers.add(f.name_string(), f.value());
    request.body_reader = [this](std::size_t limit) { return read_body(limit); };
    return request;
  }

  // Handles one request whose head has arrived; answers whether the
  // connection stays open for the next one.
  asio::awaitable<bool> answer() {
    Request request = make_head();
    Response reply;
    bool failed = false;
    try {
      reply = co_await handler_(request);
    } catch (const std::exception& e) {
      if (impl_->stopping) throw;
      impl_->log.error(fmt::format("{} handler failed; answered 500", cfg().log_label),
                       {logging::field("path", request.path), logging::field("error", e.what())});
      failed = true;
    }
    if (failed) reply = error_response(api_error(500, kInternalError));

    bool keep = parser_->get().keep_alive() && !impl_->stopping;
    if (!parser_->is_done() && body_state_ == BodyState::Unread) {
      // A client still waiting for "100 Continue" may or may not send its
      // body now; only a fresh connection is sure to be in step.
      keep = keep && !(expects_continue() && !continue_sent_);
      if (keep) keep = co_await drain_body();
    }
    if (body_state_ == BodyState::Failed) keep = false;
    bool unread = !parser_->is_done();

    const ReplyFraming framing{
        .version = parser_->get().version(), .keep_alive = keep, .head_only = request.method == "HEAD"};
    const bool written = co_await write(std::move(reply), framing);
    if (!written) co_return false;
    if (keep && !impl_->stopping) co_return true;
    co_await close_gracefully(unread);
    co_return false;
  }

  asio::awaitable<bool> drain_body() {
    auto length = parser_->content_length();
    if (length && *length > kDrainLimit) co_return false;
    body_state_ = BodyState::Read;
    parser_->body_limit(kDrainLimit);
    expire_after(std::min<std::chrono::milliseconds>(cfg().body_timeout, kLingerTime));
    auto drained = co_await read_http(stream_, buffer_, *parser_, ReadUntil::Message);
    warn_if_thrown(drained);
    if (drained.ec) body_state_ = BodyState::Failed;
    co_return !drained.ec;
  }

  // A reply the wire cannot carry (a bad status, a header with line breaks,
  // a body where none may be) becomes a logged 500.
  Response checked(Response reply) {
    bool ok = reply.status >= 200 && reply.status <= 599;
    if ((reply.status == 204 || reply.status == 304) && !reply.body.empty()) ok = false;
    for (const auto& f : reply.headers.fields()) {
      if (!valid_field_name(f.name) || !valid_field_value(f.value)) ok = false;
    }
    if (ok) return reply;
    impl_->log.error(fmt::format("{} reply could not be written; answered 500 instead", cfg().log_label),
                     {logging::field("status", reply.status), logging::field("code", kReplyNotWritable)});
    Response repaired = error_response(api_error(500, kReplyNotWritable));
    for (const auto& f : reply.headers.fields()) {
      if (f.name == "content-type" || !valid_field_name(f.name) || !valid_field_value(f.value)) continue;
      repaired.headers.add(f.name, f.value);
    }
    return repaired;
  }

  // How a reply goes on the wire besides its own fields.
  struct ReplyFraming {
    unsigned version = 11;
    bool keep_alive = false;
    bool head_only = false;  // the answer to a HEAD: the head without the body
  };

  asio::awaitable<bool> write(Response reply, ReplyFraming framing) {
    reply = checked(std::move(reply));
    http::response<http::string_body> res{static_cast<http::status>(reply.status), framing.version};
    for (const auto& f : reply.headers.fields()) {
      if (f.name == "content-length" || f.name == "transfer-encoding" || f.name == "connection") continue;
      res.insert(f.name, f.value);
    }
    if (!reply.headers.contains("date")) res.set(http::field::date, http_date());
    res.body() = std::move(reply.body);
    if (reply.status != 204 && reply.status != 304) res.prepare_payload();
    res.keep_alive(framing.keep_alive);
    if (framing.head_only) res.body().clear();
    expire_after(cfg().write_timeout);
    auto [ec, n] = co_await http::async_write(stream_, res, use_tuple);
    if (ec && !impl_->stopping) debug_error(ec.message());
    co_return !ec;
  }

  // Sends our end of the stream; when the client may still be sending, reads
  // and drops its bytes a little while so that closing does not reset the
  // connection under the reply.
  asio::awaitable<void> close_gracefully(bool unread) {
    expire_after(kLingerTime);
    if constexpr (kTls) {
      co_await stream_.async_shutdown(use_tuple);
    }
    shutdown_send();
    if (!unread) co_return;
    std::array<char, 4096> scratch;
    std::size_t total = 0;
    while (total < 1024 * 1024) {
      auto [ec, n] = co_await lowest().async_read_some(asio::buffer(scratch), use_tuple);
      if (ec) break;
      total += n;
    }
  }

  std::shared_ptr<HttpServer::Impl> impl_;
  std::shared_ptr<Connection> conn_;
  Handler handler_;
  std::shared_ptr<void> keep_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BodyState body_state_ = BodyState::Unread;
  bool continue_sent_ = false;
};

}  // namespace hub_core::net::detail
