// Test helpers for the HTTP server's tests: run a handler without a socket,
// serve one on 127.0.0.1, talk to it byte by byte with a bounded wait, and
// leave the process only a few more file descriptors.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub-core/net/http_server.hpp"

namespace hub_core::net::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

template <class T>
T run_sync(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

inline Response call(const Handler& handler, Request request) {
  return run_sync([&]() -> asio::awaitable<Response> { co_return co_await handler(request); }());
}

// A server on 127.0.0.1 with a free port, run by two threads.
class TestServer {
 public:
  // Over TLS when `tls` is given.
  explicit TestServer(Handler handler, HttpServerConfig config = {}, ssl_ctx_st* tls = nullptr) {
    auto bound =
        HttpServer::bind(io_.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), config);
    if (!bound) throw std::runtime_error(describe(bound.error()));
    server_.emplace(*bound);
    auto serving = tls ? server_->run_tls(std::move(handler), tls) : server_->run(std::move(handler));
    done_ = asio::co_spawn(io_, std::move(serving), asio::use_future);
    start_threads();
  }

  ~TestServer() {
    server_->stop();
    wait_stopped(std::chrono::seconds(10));
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  asio::io_context& io() { return io_; }
  HttpServer& server() { return *server_; }
  unsigned short port() const { return server_->local_endpoint().port(); }
  void stop() { server_->stop(); }
  // True when `run` completed within `limit`.
  bool wait_stopped(std::chrono::milliseconds limit) {
    return done_.valid() && done_.wait_for(limit) == std::future_status::ready;
  }

 private:
  void start_threads() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<HttpServer> server_;
  std::future<void> done_;
  std::vector<std::thread> threads_;
};

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (boost::beast::iequals(k, name)) return v;
    }
    return std::nullopt;
  }
};

// A client connection whose every wait is bounded, so a fault fails the test
// instead of hanging it.
class RawClient {
 public:
  explicit RawClient(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : socket_(io_), limit_(limit) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
  }

  // From the loopback address `from` (127.0.0.2, ...), as another device would.
  RawClient(unsigned short port, std::string_view from,
            std::chrono::milliseconds limit = std::chrono::seconds(5))
      : socket_(io_), limit_(limit) {
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec) socket_.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
    if (!ec) socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
  }

  // Opens the socket now and connects later: a test holds the descriptor
  // before it lowers the limit on open files.
  struct Deferred {};
  explicit RawClient(Deferred, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : socket_(io_), limit_(limit) {
    socket_.open(tcp::v4());
  }

  bool connect(unsigned short port) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
    return connected_;
  }

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // The next reply, or nothing when the connection ended or the wait ran out.
  std::optional<Reply> read(bool head_request = false) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(head_request);
    auto ec = drive([&](auto done) { http::async_read(socket_, buffer_, parser, done); });
    if (ec) {
      last_error_ = ec;
      return std::nullopt;
    }
    Reply r;
    const auto& m = parser.get();
    r.status = m.result_int();
    for (const auto& f : m) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = m.body();
    r.keep_alive = m.keep_alive();
    return r;
  }

  // True when the server closed the connection (end of stream or reset)
  // within the wait, with no further bytes.
  bool closed_by_server() {
    char byte;
    auto ec = drive([&](auto done) { socket_.async_read_some(asio::buffer(&byte, 1), done); });
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  boost::system::error_code last_error() const { return last_error_; }

 private:
  template <class Start>
  boost::system::error_code drive(Start start) {
    bool finished = false;
    boost::system::error_code result;
    start([&](boost::system::error_code ec, std::size_t) {
      result = ec;
      finished = true;
    });
    io_.restart();
    io_.run_for(limit_);
    if (!finished) {
      socket_.cancel();
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return result;
  }

  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::chrono::milliseconds limit_;
  bool connected_ = false;
  boost::system::error_code last_error_;
};

// Lowers this process's soft limit on open files so that only `more` new
// descriptors can still be opened (one more when the listing's own was the
// lowest free one), and restores the limit when it ends.
class OpenFileAllowance {
 public:
  explicit OpenFileAllowance(std::size_t more) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    std::vector<long> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      open.push_back(std::stol(entry.path().filename().string()));
    }
    std::sort(open.begin(), open.end());
    // The lowest limit below which `more` descriptor numbers are free.
    long limit = 0;
    std::size_t free = 0, below = 0;
    while (free < more) {
      if (below < open.size() && open[below] == limit) {
        ++below;
      } else {
        ++free;
      }
      ++limit;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileAllowance() { restore(); }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

inline std::vector<std::unique_ptr<RawClient>> deferred_clients(std::size_t count) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(RawClient::Deferred{}));
  }
  return clients;
}

// One request over a new connection.
inline std::optional<Reply> exchange(unsigned short port, std::string_view bytes) {
  RawClient client(port);
  if (!client.connected() || !client.send(bytes)) return std::nullopt;
  return client.read();
}

}  // namespace hub_core::net::testing
