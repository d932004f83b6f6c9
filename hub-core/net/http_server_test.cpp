/*
 * Exercises the HTTP server end to end over loopback sockets, one in-memory Beast stream and one
 * TLS connection. Most tests start a TestServer with a handler or a Router and write raw HTTP/1.1
 * bytes through RawClient or exchange. They then check status, body, keep-alive and whether the
 * server closed. Shared helpers build the requests and handlers: echo16, post, chunked_head and
 * reads_or_refuses. flood and the descriptor allowances push the server to its limits, and
 * expect_serving confirms it still answers afterwards.
 */
#include "hub-core/net/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <latch>
#include <memory>

#include "hub-core/net/http_server_reply.hpp"
#include "hub-core/net/http_server_session.hpp"
#include "hub-core/net/http_server_test_support.hpp"
#include "hub-core/net/router.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::net {
namespace {

using namespace std::chrono_literals;
using testing::deferred_clients;
using testing::exchange;
using testing::OpenFileAllowance;
using testing::RawClient;
using testing::TestServer;
namespace asio = boost::asio;

// Only the body is set; status and headers keep the Response defaults.
asio::awaitable<Response> text(std::string body) {
  Response r;
  r.body = std::move(body);
  co_return r;
}

// Reads the body under a limit of 16 bytes and answers what it got.
asio::awaitable<Response> echo16(Request& request) {
  // The limit is passed per call, so each handler picks its own body limit.
  auto body = co_await request.read_body(16);
  if (!body) {
    // Both failures answer 400; only the error kind decides which code the client sees.
    co_return error_response(
        bad_request(body.error().kind == BodyErrorKind::TooLarge ? "REQUEST_TOO_LARGE" : "BODY_FAILED"));
  }
  co_return json_text_response(200, "\"" + *body + "\"");
}

// Content-Length is the byte size of body; extra must end in its own CRLF, since it sits just
// before the blank line.
std::string post(std::string_view path, std::string_view body, std::string_view extra = "") {
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n{}\r\n{}", path, body.size(),
                     extra, body);
}

constexpr std::string_view kGet = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpServer, ServesKeepAliveUntilTheClientCloses) {
  TestServer server([](Request& r) { return text("path=" + r.path + " query=" + r.query); });
  RawClient client(server.port());
  // Both requests go out in one write, so the second is parsed from bytes already buffered behind
  // the first.
  ASSERT_TRUE(client.send("GET /a?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto first = client.read();
  auto second = client.read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "path=/a query=x=1");
  // A target with no '?' leaves query empty.
  EXPECT_EQ(second->body, "path=/b query=");
  EXPECT_TRUE(second->keep_alive);
  // The server adds Date when the handler set none.
  EXPECT_TRUE(second->header("date").has_value());

  ASSERT_TRUE(client.send("GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto last = client.read();
  ASSERT_TRUE(last);
  // Connection: close turns keep-alive off, and the server shuts its side after replying.
  EXPECT_FALSE(last->keep_alive);
  EXPECT_TRUE(client.closed_by_server());
}

TEST(HttpServer, JsonRepliesCarryTheContentTypeAndLength) {
  TestServer server(
      [](Request&) -> asio::awaitable<Response> { co_return json_text_response(201, R"({"a":1})"); });
  auto reply = exchange(server.port(), kGet);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
  // 7 is the byte size of the JSON text, set by the server when it frames the reply.
  EXPECT_EQ(reply->header("content-length"), "7");
  EXPECT_EQ(reply->body, R"({"a":1})");
}

TEST(HttpServer, HandlerSeesTheHeadBeforeTheBodyIsSent) {
  std::latch head_seen(1);
  TestServer server([&](Request& r) -> asio::awaitable<Response> {
    head_seen.count_down();
    co_return co_await echo16(r);
  });
  RawClient client(server.port());
  ASSERT_TRUE(client.send("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"));
  // Waiting here proves the handler runs once the head alone has arrived; its body read then waits
  // for the bytes sent afterwards.
  head_seen.wait();
  ASSERT_TRUE(client.send("hello"));
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "\"hello\"");
}

TEST(HttpServer, BodyLimitsAreTheHandlers) {
  struct Case {
    std::string label;
    std::string request;
    unsigned status;
    std::string body;
  };
  // With echo16's limit of 16, a 16-byte body passes and 17 bytes fail. The declared 99999999
  // fails before any body byte is read. Chunk size 11 is hex for 17 bytes, over the limit.
  const Case cases[] = {
      {"empty", post("/e", ""), 200, "\"\""},
      {"exactly the limit", post("/e", "0123456789abcdef"), 200, "\"0123456789abcdef\""},
      {"one over the limit", post("/e", "0123456789abcdefg"), 400, R"({"message":"REQUEST_TOO_LARGE"})"},
      {"declared far over the limit, never sent",
       "POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", 400,
       R"({"message":"REQUEST_TOO_LARGE"})"},
      {"chunked within",
       "POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
       "\"abc\""},
      {"chunked over",
       "POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n11\r\n0123456789abcdefg\r\n0\r\n\r\n",
       400, R"({"message":"REQUEST_TOO_LARGE"})"},
  };
  HttpServerConfig config;
  // A short body time, so the stalled client below is cut off quickly.
  config.body_timeout = 300ms;
  TestServer server(echo16, config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reply = exchange(server.port(), c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    // A failed body leaves the stream out of step: the connection closes.
    EXPECT_EQ(reply->keep_alive, c.status == 200);
  }
  // A client that stalls in its body is cut off when the body time runs out.
  RawClient stalled(server.port());
  ASSERT_TRUE(stalled.send("POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  // Only 3 of the 10 declared bytes arrive, so the read waits until the 300 ms body time runs out.
  EXPECT_TRUE(stalled.closed_by_server());
}

TEST(HttpServer, SecondReadOfABodyFails) {
  Handler twice = [](Request& r) -> asio::awaitable<Response> {
    auto first = co_await r.read_body(100);
    auto second = co_await r.read_body(100);
    Response reply;
    // The second result reports its error detail instead of a body.
    reply.body = *first + "|" + (second ? std::string("read") : second.error().detail);
    co_return reply;
  };
  // The same handler runs first through testing::call with no socket, then over a real connection;
  // both must report the second read as failed.
  EXPECT_EQ(testing::call(twice, make_request("POST", "/", {}, "abc")).body, "abc|body already read");
  TestServer server(twice);
  auto reply = exchange(server.port(), post("/", "abc"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "abc|body already read");
}

TEST(HttpServer, BodyNeverReadKeepsSmallBodiesAndClosesCleanlyOnLargeOnes) {
  std::atomic<int> handled{0};
  TestServer server([&](Request&) -> asio::awaitable<Response> {
    ++handled;
    co_return json_text_response(200, "{}");
  });
  {
    RawClient client(server.port());
    // A 1000-byte body the handler ignores, with a GET behind it in the same write; the GET parses
    // only if that body is consumed first.
    ASSERT_TRUE(client.send(post("/ignored", std::string(1000, 'x')) + std::string(kGet)));
    auto first = client.read();
    auto second = client.read();
    ASSERT_TRUE(first && second);
    // 1000 bytes is under the 64 KiB drain limit, so the server reads and drops the body and keeps
    // the connection.
    EXPECT_TRUE(first->keep_alive);
    EXPECT_EQ(second->status, 200);
  }
  {
    RawClient client(server.port());
    // 512 KiB is over the drain limit, so the server answers, stops keeping the connection and
    // drops what still arrives while it closes.
    std::string big(512 * 1024, 'y');
    ASSERT_TRUE(client.send(post("/ignored", big)));
    auto reply = client.read();
    ASSERT_TRUE(reply) << client.last_error().message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->keep_alive);
    EXPECT_TRUE(client.closed_by_server());
  }
  // Two requests on the first connection plus one on the second.
  EXPECT_EQ(handled, 3);
}

TEST(HttpServer, ContinueIsSentOnlyWhenTheHandlerReadsTheBody) {
  TestServer server(
      Router().post("/read", echo16).post("/skip", [](Request&) { return text("skipped"); }).into_handler());
  {
    RawClient client(server.port());
    // Length 2 is within echo16's limit, so reading the body first sends the interim 100.
    ASSERT_TRUE(
        client.send("POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    auto interim = client.read();
    ASSERT_TRUE(interim);
    // The interim 100 arrives as its own response, ahead of the final one.
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(client.send("hi"));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "\"hi\"");
    EXPECT_TRUE(reply->keep_alive);
  }
  for (std::string path : {"/skip", "/read"}) {
    SCOPED_TRACE(path);
    RawClient client(server.port());
    // "/read" declares more than its handler allows, so no body is wanted.
    std::string length = path == "/skip" ? "2" : "100";
    // The mixed-case value still counts, because the Expect check ignores case.
    ASSERT_TRUE(client.send("POST " + path +
                            " HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: " + length +
                            "\r\n\r\n"));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->status, 100);
    // No 100 was sent and the body was not taken, so the client's next bytes are uncertain and the
    // connection closes.
    EXPECT_FALSE(reply->keep_alive);
  }
}

TEST(HttpServer, UnwritableRepliesBecomeA500AndAreLogged) {
  logging::LogCapture capture;
  // /utf8 and /code fail the UTF-8 check when their reply is built; /header, /nocontent and
  // /status fail only when the session checks the reply before writing it.
  TestServer server(
      Router()
          .get("/utf8",
               [](Request&) -> asio::awaitable<Response> { co_return json_text_response(200, "\"\xFF\""); })
          .get(
              "/code",
              [](Request&) -> asio::awaitable<Response> { co_return error_response(bad_request("BAD\xC0")); })
          .get("/header",
               [](Request&) -> asio::awaitable<Response> {
                 Response r = json_text_response(200, "{}");
                 // A value with a line break cannot go on the wire; the repaired reply drops this
                 // field, so no set-cookie line appears.
                 r.headers.set("x-note", "a\r\nset-cookie: b");
                 // A valid field, which the replacing 500 keeps.
                 r.headers.set("vary", "Origin");
                 co_return r;
               })
          .get("/nocontent",
               [](Request&) -> asio::awaitable<Response> {
                 Response r;
                 r.status = 204;
                 // A 204 may carry no body, so one byte makes it unwritable.
                 r.body = "x";
                 co_return r;
               })
          .get("/status",
               [](Request&) -> asio::awaitable<Response> {
                 Response r;
                 // Outside the accepted range of 200 to 599.
                 r.status = 42;
                 co_return r;
               })
          .into_handler());
  for (std::string path : {"/utf8", "/code", "/header", "/nocontent", "/status"}) {
    SCOPED_TRACE(path);
    // Cleared per path, so each path must log its own line.
    capture.clear();
    auto reply = exchange(server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, R"({"message":"REPLY_NOT_WRITABLE"})");
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    EXPECT_FALSE(reply->header("set-cookie").has_value());
    EXPECT_FALSE(capture.find("hub_core::net", "reply could not be written").empty());
  }
  auto kept = exchange(server.port(), "GET /header HTTP/1.1\r\nHost: x\r\n\r\n");
  // The repaired 500 keeps the valid headers other than content-type.
  EXPECT_EQ(kept->header("vary"), "Origin");
}

TEST(HttpServer, HandlerExceptionIsA500AndTheConnectionLivesOn) {
  logging::LogCapture capture;
  TestServer server([](Request& r) -> asio::awaitable<Response> {
    // The session catches this, logs it and answers 500; with no body left unread, the connection
    // stays usable for the pipelined GET.
    if (r.path == "/throw") throw std::runtime_error("boom");
    co_return Response{};
  });
  RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(kGet)));
  auto failed = client.read();
  auto next = client.read();
  ASSERT_TRUE(failed && next);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, R"({"message":"INTERNAL_ERROR"})");
  EXPECT_EQ(next->status, 200);
  EXPECT_TRUE(capture.contains(logging::Level::Error, "hub_core::net::server", "handler failed"));
}

TEST(HttpServer, MalformedHeadIsRefusedAndClosed) {
  TestServer server([](Request&) { return text("never"); });
  RawClient client(server.port());
  // A request line Beast cannot parse yields a parse error, which is answered 400 with the
  // connection closed.
  ASSERT_TRUE(client.send("NOT A REQUEST\r\n\r\n"));
  auto reply = client.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(client.closed_by_server());

  RawClient big(server.port());
  // One 20000-byte field overflows the head limit, which is answered 431 rather than 400.
  ASSERT_TRUE(big.send("GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"));
  auto refused = big.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
}

TEST(HttpServer, IdleConnectionIsClosedAfterTheHeadTimeoutSilently) {
  logging::LogCapture capture;
  HttpServerConfig config;
  config.head_timeout = 200ms;
  TestServer server([](Request&) { return text("x"); }, config);
  RawClient idle(server.port());
  // Sends nothing; timing out with no bytes received logs nothing.
  EXPECT_TRUE(idle.closed_by_server());
  RawClient slow(server.port());
  // A partial request line; timing out after some bytes arrive is logged at debug level.
  ASSERT_TRUE(slow.send("GET / HT"));
  EXPECT_TRUE(slow.closed_by_server());
  // The socket closes as the time runs out; the log line follows it.
  auto logged = [&] {
    return capture.find("hub_core::net::server", "connection ended with an error").size();
  };
  for (int i = 0; i < 100 && logged() == 0; ++i) std::this_thread::sleep_for(10ms);
  // Exactly one line, from the slow client only.
  EXPECT_EQ(logged(), 1u);
}

TEST(HttpServer, StopLetsRequestsInFlightFinishAndClosesTheRest) {
  std::latch started(1);
  std::atomic<bool> release{false};
  TestServer server([&](Request& r) -> asio::awaitable<Response> {
    if (r.path == "/slow") {
      started.count_down();
      asio::steady_timer t(co_await asio::this_coro::executor);
      while (!release) {
        t.expires_after(10ms);
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    co_return json_text_response(200, R"({"done":true})");
  });
  RawClient idle(server.port());
  ASSERT_TRUE(idle.send(kGet));
  // Served once, then left idle waiting for another head.
  ASSERT_TRUE(idle.read());

  RawClient busy(server.port());
  ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(kGet)));
  started.wait();
  // Stop arrives while /slow sits in its handler and the idle connection waits for a head.
  server.stop();

  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_FALSE(RawClient(server.port()).connected());
  // Not stopped yet, because the request in flight holds the server open.
  EXPECT_FALSE(server.wait_stopped(50ms));

  release = true;
  auto reply = busy.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"done":true})");
  // Stopping turns keep-alive off for the reply that was in flight.
  EXPECT_FALSE(reply->keep_alive);
  // The request sent behind it on the same connection is not read.
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_TRUE(server.wait_stopped(2s));
}

TEST(HttpServer, StopCancelsWhatOutlivesTheStopLimit) {
  std::latch started(1);
  std::atomic<bool> cancelled{false};
  HttpServerConfig config;
  // Handlers still running 200 ms after stop are cancelled.
  config.stop_limit = 200ms;
  TestServer server(
      [&](Request&) -> asio::awaitable<Response> {
        started.count_down();
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::minutes(5));
        auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        // The cancellation reaches this wait through the connection's cancellation slot and aborts
        // it.
        cancelled = ec == asio::error::operation_aborted;
        co_return Response{};
      },
      config);
  RawClient client(server.port(), 3s);
  ASSERT_TRUE(client.send(kGet));
  started.wait();
  auto begun = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_TRUE(server.wait_stopped(3s));
  // Far under the handler's 5 minutes, so stop finished by cancelling rather than waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  // The cancelled request gets no reply.
  EXPECT_FALSE(client.read());
  // The handler records the abort after the connection is gone, so poll for it.
  for (int i = 0; i < 100 && !cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(cancelled);
}

TEST(HttpServer, StopBeforeRunEndsRunAtOnce) {
  asio::io_context io;
  auto bound = HttpServer::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(bound);
  // Stop comes before run, so run must find it already set and return.
  bound->stop();
  auto done = asio::co_spawn(io, bound->run([](Request&) { return text("x"); }), asio::use_future);
  io.run_for(2s);
  // Ready within the 2 s run, so run returned without serving.
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
}

TEST(HttpServer, PortInUseIsReportedAsSuch) {
  asio::io_context io;
  auto first = HttpServer::bind(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(first);
  // Binding the first server's own endpoint again must fail.
  auto second = HttpServer::bind(io.get_executor(), first->local_endpoint());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, BindErrorKind::AddressInUse);
  EXPECT_EQ(describe(second.error()),
            fmt::format("address 127.0.0.1:{} is already in use", first->local_endpoint().port()));

  // A plain socket holding the port (no listener of ours) is in use too.
  asio::ip::tcp::acceptor other(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), false);
  auto third = HttpServer::bind(io.get_executor(), other.local_endpoint());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, BindErrorKind::AddressInUse);
}

// Each refused connection warns by default, as the LAN's do; with an
// interval, one line stands for the refusals within it and the next one
// counts them.
TEST(HttpServer, ConnectionsOverTheLimitAreDroppedAtOnce) {
  for (const auto interval : {0ms, 300ms}) {
    SCOPED_TRACE(interval.count());
    logging::LogCapture capture;
    HttpServerConfig config;
    config.max_connections = 1;
    config.log_label = "LAN";
    config.limit_warn_interval = interval;
    TestServer server([](Request&) { return text("x"); }, config);
    // The first client stays open for the whole case, filling the single slot.
    RawClient first(server.port());
    ASSERT_TRUE(first.send(kGet));
    ASSERT_TRUE(first.read());
    auto refuse = [&] {
      RawClient refused(server.port());
      EXPECT_TRUE(refused.closed_by_server());
    };
    for (int i = 0; i < 3; ++i) refuse();
    auto lines = [&] {
      return capture.find("hub_core::net::server", "LAN connection limit reached; dropping a connection");
    };
    if (interval == 0ms) {
      ASSERT_EQ(lines().size(), 3u);
      // With no interval nothing is held back, so no line carries a suppressed count.
      for (const auto& line : lines()) EXPECT_FALSE(line.field_value("suppressed"));
      continue;
    }
    // Three refusals within 300 ms log one line.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].level, logging::Level::Warn);
    std::this_thread::sleep_for(interval);
    refuse();
    ASSERT_EQ(lines().size(), 2u);
    // The two refusals after the first were silent; the first line after the interval reports them
    // as suppressed 2.
    EXPECT_EQ(lines()[1].field_value("suppressed"), "2");
  }
}

TEST(HttpServer, OneAddressHoldsAtMostItsShareOfTheConnections) {
  logging::LogCapture capture;
  HttpServerConfig config;
  config.max_connections = 128;
  config.max_connections_per_peer = 16;
  config.log_label = "LAN";
  TestServer server([](Request&) { return text("x"); }, config);
  const auto served = [](RawClient& client) {
    if (!client.connected() || !client.send(kGet)) return false;
    auto reply = client.read();
    return reply && reply->status == 200;
  };

  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(served(*held.back())) << i;
  }
  RawClient over(server.port(), "127.0.0.2");
  EXPECT_TRUE(over.closed_by_server());
  EXPECT_TRUE(capture.contains(logging::Level::Warn, "hub_core::net::server",
                               "LAN connection limit of one address reached; dropping a connection"));
  // Another address is still admitted, since 17 connections in all is far under 128.
  RawClient other(server.port(), "127.0.0.3");
  EXPECT_TRUE(served(other));

  // A freed connection lets the address in again, once the server has seen it end.
  held.pop_back();
  bool readmitted = false;
  // The server learns of the close asynchronously, so retry for up to about a second.
  for (int attempt = 0; attempt < 100 && !readmitted; ++attempt) {
    RawClient again(server.port(), "127.0.0.2");
    readmitted = served(again);
    if (!readmitted) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(readmitted);
  // The fifteen connections still held stay usable throughout.
  for (auto& client : held) EXPECT_TRUE(served(*client));
}

TEST(HttpServer, OnlyChunkedAloneFramesABodyOtherCodingsAre400AndClosed) {
  std::atomic<int> smuggled = 0;
  TestServer server(Router()
                        .post("/e", echo16)
                        .get("/smuggled",
                             [&](Request&) {
                               ++smuggled;
                               return text("smuggled");
                             })
                        .into_handler());
  // Sent as the would-be body. If the server misread the framing, these bytes would be parsed as a
  // second request and bump smuggled.
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string fields;
    bool read;
  };
  // Only chunked alone, in any case, is read; a list, a repeat, another coding or an empty value
  // is refused. The Content-Length of 35 is exactly the byte length of hidden.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: CHUNKED\r\n", true},
      {"Transfer-Encoding: chunked, identity\r\n", false},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},
      {"Transfer-Encoding: chunked, chunked\r\n", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: identity\r\nContent-Length: 35\r\n", false},
      {"Transfer-Encoding: \r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    RawClient client(server.port());
    const std::string head = "POST /e HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n";
    if (c.read) {
      ASSERT_TRUE(client.send(head + "3\r\nabc\r\n0\r\n\r\n"));
      auto reply = client.read();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "\"abc\"");
      EXPECT_TRUE(reply->keep_alive);
      continue;
    }
    ASSERT_TRUE(client.send(head + hidden));
    auto reply = client.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_FALSE(reply->keep_alive);
    EXPECT_TRUE(client.closed_by_server());
  }
  // No case let the hidden GET reach its handler.
  EXPECT_EQ(smuggled.load(), 0);
}

// A handler that refuses without reading the body, as the origin guard does.
asio::awaitable<Response> refuse(Request&) {
  // Answers 403 without touching the body, which leaves the session to drain or drop it.
  co_return error_response(api_error(403, "ORIGIN_NOT_ALLOWED"));
}

Handler reads_or_refuses() {
  // GET /health reuses refuse, so a 403 there shows the server still answers.
  return Router().post("/e", echo16).post("/refused", refuse).get("/health", refuse).into_handler();
}

std::string chunked_head(std::string_view path) {
  // No body follows; each test appends its own chunks.
  return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", path);
}

constexpr std::string_view kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// The server still serves new connections.
void expect_serving(unsigned short port) {
  auto reply = exchange(port, kHealth);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
}

TEST(HttpServer, AHugeTrailerFieldClosesTheConnectionAndTheServerServesOn) {
  // Beast cannot hold a field of 64 KiB or more: it throws.
  const std::string trailer = "X-Pad: " + std::string(65'534, 'a') + "\r\n\r\n";
  TestServer server(reads_or_refuses());
  // The field totals 7 + 65534 = 65541 bytes. /e fails its own body read and answers 400. /refused
  // leaves the body to the session, whose drain fails, so its 403 closes the connection.
  for (std::string path : {"/e", "/refused"}) {
    SCOPED_TRACE(path);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(chunked_head(path) + "3\r\nabc\r\n0\r\n" + trailer));
    // The reply may be lost if the server closes first, so only a received reply is checked.
    if (auto reply = client.read()) {
      EXPECT_EQ(reply->status, path == "/e" ? 400u : 403u);
      EXPECT_FALSE(reply->keep_alive);
    }
    EXPECT_TRUE(client.closed_by_server());
    expect_serving(server.port());
  }
}

struct Flood {
  std::size_t sent = 0;
  bool cut_off = false;  // the server closed while bytes still came
};

// Sends `head`, then `filler` again and again until the server cuts the
// connection off or `ceiling` bytes have gone (or none go for 10 s).
Flood flood(unsigned short port, const std::string& head, const std::string& filler, std::size_t ceiling) {
  Flood result;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return result;
  // A send blocked for 10 s fails with an error that does not count as cut off, so the loop cannot
  // hang.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    while (result.sent < ceiling) {
      const ssize_t n = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL);
      if (n < 0) {
        // Only a broken pipe or reset counts as cut off; a send timeout leaves it false.
        result.cut_off = errno == EPIPE || errno == ECONNRESET;
        break;
      }
      // send may take fewer bytes than asked, so count what actually went.
      result.sent += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return result;
}

TEST(HttpServer, EndlessChunkLinesAndTrailersAreCutOffAfterABoundedNumberOfBytes) {
  struct Case {
    std::string label;
    std::string path;
    std::string start;
  };
  // Each start leaves the parser inside a line that the filler then extends without end: a chunk
  // extension, a chunk size or a trailer field.
  const Case cases[] = {
      {"extension, body read", "/e", "1;"},
      {"extension, body left unread", "/refused", "1;"},
      {"chunk size", "/e", "1"},
      {"trailer, body read", "/e", "1\r\na\r\n0\r\nX-Pad: "},
      {"trailer, body left unread", "/refused", "1\r\na\r\n0\r\nX-Pad: "},
  };
  // Far more than the server keeps (a buffer of 16 KiB, 1 MiB dropped while
  // it closes) and the socket buffers of both ends can hold.
  constexpr std::size_t kCeiling = 256 * 1024 * 1024;
  TestServer server(reads_or_refuses());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // In the chunk-size case the filler keeps adding digits to the size line.
    const std::string filler(64 * 1024, c.label == "chunk size" ? '0' : 'a');
    auto result = flood(server.port(), chunked_head(c.path) + c.start, filler, kCeiling);
    EXPECT_TRUE(result.cut_off) << result.sent << " bytes sent";
    // Cut off well before 256 MiB went out.
    EXPECT_LT(result.sent, kCeiling);
    expect_serving(server.port());
  }
}

TEST(HttpServer, ChunkExtensionsAndTrailersWithinTheLimitAreRead) {
  TestServer server(echo16);
  // Extensions on every chunk, including the last, plus an 8000-byte trailer field; the data is 3
  // + 2 = 5 bytes, within echo16's 16.
  auto reply = exchange(server.port(), chunked_head("/e") + "3;name=value\r\nabc\r\n2;x\r\nde\r\n0;end\r\n" +
                                           "X-Sum: " + std::string(8000, 'f') + "\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "\"abcde\"");
  EXPECT_TRUE(reply->keep_alive);
}

TEST(HttpServer, TheConnectionCapKeepsTheServerWithinItsDescriptors) {
  logging::LogCapture capture;
  HttpServerConfig config;
  config.max_connections = 8;
  TestServer server(reads_or_refuses(), config);
  // This client takes one of the 8 slots and must still be served at the end.
  RawClient first(server.port());
  ASSERT_TRUE(first.send(kGet));
  ASSERT_TRUE(first.read());

  auto clients = deferred_clients(40);
  // Room for the 7 connections under the cap, one being dropped, and two for
  // a sanitizer's checks.
  OpenFileAllowance allowance(10);
  ASSERT_TRUE(allowance.ok());
  // 40 connections compete for the 7 free slots.
  for (auto& c : clients) ASSERT_TRUE(c->connect(server.port()));
  for (auto& c : clients) c->send(kGet);
  std::size_t served = 0, dropped = 0;
  for (auto& c : clients) {
    if (auto reply = c->read()) {
      ++served;
    } else if (c->last_error() != asio::error::timed_out) {
      ++dropped;  // closed at once, whether before or after the request arrived
    }
  }
  // 7 served plus 33 dropped accounts for all 40, so none timed out.
  EXPECT_EQ(served, 7u);
  EXPECT_EQ(dropped, 33u);
  ASSERT_TRUE(first.send(kHealth));
  auto health = first.read();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 403);
  // The cap keeps accepts from ever failing for lack of descriptors.
  EXPECT_TRUE(capture.find("hub_core::net::server", "accept failed").empty());
}

TEST(HttpServer, OutOfDescriptorsTheServerWarnsOncePausesAndRecovers) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors while none are left";
#endif
  logging::LogCapture capture;
  HttpServerConfig config;
  config.descriptors_exhausted_pause = 50ms;
  TestServer server(reads_or_refuses(), config);
  auto clients = deferred_clients(12);
  // Too few descriptors for 12 connections, so accepts fail with no_descriptors.
  OpenFileAllowance allowance(4);
  ASSERT_TRUE(allowance.ok());
  for (auto& c : clients) ASSERT_TRUE(c->connect(server.port()));
  for (auto& c : clients) c->send(kHealth);

  auto warnings = [&] { return capture.find("hub_core::net::server", "HTTP accept failed"); };
  // Poll up to 5 s for the first warning.
  for (int i = 0; i < 500 && warnings().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Several more failed accepts, but no more lines within the interval.
  std::this_thread::sleep_for(300ms);
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::Warn);
  // The warning carries the system's message for running out of descriptors.
  EXPECT_EQ(lines[0].field_value("error"),
            asio::error::make_error_code(asio::error::no_descriptors).message());

  allowance.restore();
  // Once descriptors return, the paused accept loop takes every waiting client.
  for (auto& c : clients) {
    auto reply = c->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
  }
}

TEST(HttpServerSession, ServesAnInMemoryStream) {
  asio::io_context io;
  auto ex = io.get_executor();
  auto impl = std::make_shared<HttpServer::Impl>(ex, asio::ip::tcp::acceptor(ex), HttpServerConfig{});
  auto conn = std::make_shared<Connection>(asio::make_strand(ex));
  boost::beast::test::stream server_end(io), client_end(io);
  server_end.connect(client_end);
  // Two requests in one input: a small POST, then a chunked one whose 70000-byte trailer field
  // Beast cannot hold.
  server_end.append(post("/e", "hello") + chunked_head("/e") +
                    "3\r\nabc\r\n0\r\nX-Pad: " + std::string(70'000, 'a') + "\r\n\r\n");
  // The in-memory stream has no time limits, so without an end of input the session would wait for
  // more bytes.
  server_end.close_remote();
  using Session = detail::Session<boost::beast::test::stream>;
  std::make_shared<Session>(impl, conn, Handler(echo16), std::move(server_end))->start();
  // Runs the io_context until the session ends or 10 s pass.
  io.run_for(10s);

  const std::string out(client_end.str());
  // The first reply starts the output.
  EXPECT_EQ(out.find("HTTP/1.1 200 OK"), 0u) << out;
  EXPECT_NE(out.find("\"hello\""), std::string::npos);
  EXPECT_NE(out.find("HTTP/1.1 400 Bad Request"), std::string::npos);
  // The failed body read closes the connection, and the second reply says so.
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
}

// A self-signed P-256 certificate for "localhost" in a server context.
SSL_CTX* make_server_context() {
  // Key pair and certificate are built in memory. The certificate is valid from a minute ago to an
  // hour ahead and signs itself, with issuer equal to subject.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificate and key, so the local ones are freed
  // below.
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

TEST(HttpServer, ServesOverTls) {
  logging::LogCapture capture;
  SSL_CTX* ctx = make_server_context();
  HttpServerConfig config;
  config.log_label = "LAN";
  TestServer server(Router().post("/e", echo16).into_handler(), config, ctx);
  SSL_CTX_free(ctx);  // the server holds its own reference

  asio::io_context io;
  asio::ssl::context client_ctx(asio::ssl::context::tls_client);
  // The certificate is self-signed, so the client skips verification.
  client_ctx.set_verify_mode(asio::ssl::verify_none);
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream(io, client_ctx);
  boost::beast::get_lowest_layer(stream).expires_after(5s);
  boost::beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), server.port()});
  stream.handshake(asio::ssl::stream_base::client);
  // Two requests over one TLS connection check that keep-alive works through the TLS layer.
  for (std::string body : {"one", "two"}) {
    asio::write(stream, asio::buffer(post("/e", body)));
    boost::beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> reply;
    boost::beast::http::read(stream, buffer, reply);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "\"" + body + "\"");
  }

  // Plain HTTP on the TLS port gets no HTTP reply.
  RawClient plain(server.port());
  ASSERT_TRUE(plain.send(kGet));
  // Plain bytes fail the server's handshake, so no HTTP response comes back.
  EXPECT_FALSE(plain.read());
  // The debug line is written after the server's handshake fails on its own thread, so poll for
  // it.
  for (int i = 0; i < 100 && capture.find("hub_core::net::server", "LAN TLS handshake failed").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(capture.contains(logging::Level::Debug, "hub_core::net::server", "LAN TLS handshake failed"));
}

}  // namespace
}  // namespace hub_core::net
