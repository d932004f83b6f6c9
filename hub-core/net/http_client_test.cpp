/*
 * Exercises the HTTP client against fake servers on loopback. Each test builds a client from a
 * config and runs a request through `run_async`, or runs several in order on one coroutine through
 * `send_all`. It then checks the returned response or error kind and what the server recorded. A
 * failure before the reply head arrives comes back as an `HttpClientError`. A failure after the
 * head keeps the status and is reported in `body_error`. TLS tests trust a generated self-signed
 * certificate through `extra_root_pems`, and `RawReplyServer` writes hand-built byte streams for
 * malformed replies.
 */
#include "hub-core/net/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/test_certificate.hpp"

namespace hub_core::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpReply;
using testing::FakeHttpServer;
using testing::FakeTlsIdentity;
using testing::run_async;

// Builds a client from the given config, recording a creation error as a non-fatal test failure;
// tests pass settings such as `body_limit`, `pinned` or `extra_root_pems` through here.
std::shared_ptr<HttpClient> make_client(HttpClientConfig config = {}) {
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// Runs one `send` coroutine to completion, so a test can use the asynchronous client as if it
// blocked.
std::expected<HttpResponse, HttpClientError> send(const HttpClient& client, HttpRequest request) {
  return run_async(client.send(std::move(request)));
}

TEST(HttpClient, SendsTheRequestWithItsUserAgentAndReadsTheReply) {
  FakeHttpServer server;
  server.set_reply("/api/pos/hubs/pairings",
                   {.status = 201, .headers = {{"X-Reply", "yes"}}, .body = "{\"ok\":1}"});
  auto client = make_client();

  auto reply =
      send(*client, {.method = "POST",
                     .url = server.origin() + "/api/pos/hubs/pairings?x=1",
                     .headers = {{"origin", "https://app.example"}, {"content-type", "application/json"}},
                     .body = "{\"code\":\"123456\"}",
                     .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 201u);
  EXPECT_EQ(reply->body, "{\"ok\":1}");
  // The reply set "X-Reply" and the lookup uses "x-reply", so header lookup ignores case.
  EXPECT_EQ(reply->header("x-reply"), "yes");
  EXPECT_FALSE(reply->body_error);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/pos/hubs/pairings?x=1");
  // The caller set no user-agent; the client adds its own to every request.
  EXPECT_EQ(requests[0].header("user-agent"), "RurizIzi/0.1.0");
  EXPECT_EQ(requests[0].header("origin"), "https://app.example");
  // The body {"code":"123456"} is 17 bytes, and the client fills in content-length from it.
  EXPECT_EQ(requests[0].header("content-length"), "17");
  // The host header carries the address and the non-default port of the fake server.
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].body, "{\"code\":\"123456\"}");
}

// A 302 comes back as the reply itself; one recorded request shows "/new" was never fetched.
TEST(HttpClient, HandsARedirectToTheCallerWithoutFollowingIt) {
  FakeHttpServer server;
  server.set_reply("/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = ""});
  server.set_reply("/new", {.status = 200, .body = "moved"});
  auto client = make_client();
  auto reply = send(*client, {.url = server.origin() + "/old", .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 302u);
  EXPECT_EQ(reply->header("location"), "/new");
  ASSERT_EQ(server.requests().size(), 1u);
}

// Both limits are 300 ms against 3 s delays. The elapsed-time check under 2500 ms proves neither
// request waited out its delay.
TEST(HttpClient, TimeLimitCoversTheHeadAndTheBody) {
  FakeHttpServer server;
  server.set_reply("/slow-head", {.status = 200, .body = "late", .head_delay = 3s});
  server.set_reply("/slow-body", {.status = 200, .body = "late", .body_delay = 3s});
  auto client = make_client();

  const auto started = std::chrono::steady_clock::now();
  // A head that does not arrive in time fails the whole request with a `Timeout` error.
  auto no_head = send(*client, {.url = server.origin() + "/slow-head", .timeout = 300ms});
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().kind, HttpClientErrorKind::Timeout) << no_head.error().message;

  // When the head arrived but the body did not, the request still succeeds with status 200 and a
  // `Timeout` `body_error`.
  auto no_body = send(*client, {.url = server.origin() + "/slow-body", .timeout = 300ms});
  ASSERT_TRUE(no_body) << no_body.error().message;
  EXPECT_EQ(no_body->status, 200u);
  ASSERT_TRUE(no_body->body_error);
  EXPECT_EQ(no_body->body_error->kind, HttpBodyErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

TEST(HttpClient, BodyOverTheLimitStillGivesTheHead) {
  FakeHttpServer server;
  server.set_reply("/big", {.status = 500, .body = std::string(2000, 'x')});
  server.set_reply("/fits", {.status = 200, .body = std::string(1000, 'y')});
  // With `body_limit` 1000, a 2000-byte body is `TooLarge` while a body of exactly 1000 bytes
  // fits, so the limit is inclusive.
  auto client = make_client({.body_limit = 1000});
  auto big = send(*client, {.url = server.origin() + "/big", .timeout = 5s});
  ASSERT_TRUE(big) << big.error().message;
  // The 500 status survives even though its body was refused.
  EXPECT_EQ(big->status, 500u);
  ASSERT_TRUE(big->body_error);
  EXPECT_EQ(big->body_error->kind, HttpBodyErrorKind::TooLarge);
  auto fits = send(*client, {.url = server.origin() + "/fits", .timeout = 5s});
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_FALSE(fits->body_error);
  EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(HttpClient, AReplyCutMidBodyIsABrokenBodyWithWhatCame) {
  const auto identity = testing::make_self_signed_certificate({"localhost"}, {"127.0.0.1"});
  FakeHttpServer plain;
  FakeHttpServer secure({identity.cert_pem, identity.key_pem});
  auto client = make_client({.extra_root_pems = {identity.cert_pem}});
  // The same cut reply is checked over plain TCP and over TLS, so a truncated TLS stream must also
  // count as `Broken`.
  for (FakeHttpServer* server : {&plain, &secure}) {
    SCOPED_TRACE(server->origin());
    // Of "0123456789" only the first 4 bytes are sent before the connection ends; those bytes are
    // kept in `body`.
    server->set_reply("/cut", {.status = 200, .body = "0123456789", .cut_body_after = 4});
    auto reply = send(*client, {.url = server->origin() + "/cut", .timeout = 10s});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200u);
    ASSERT_TRUE(reply->body_error);
    EXPECT_EQ(reply->body_error->kind, HttpBodyErrorKind::Broken) << reply->body_error->message;
    EXPECT_EQ(reply->body, "0123");
  }
}

TEST(HttpClient, ConnectionRefusedIsAConnectError) {
  boost::asio::io_context io;
  // Binding port 0 takes a free port; closing the acceptor leaves nothing listening there, so a
  // connect to it is expected to be refused.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto client = make_client();
  auto reply = send(*client, {.url = "http://127.0.0.1:" + std::to_string(port) + "/", .timeout = 5s});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpClientErrorKind::Connect);
}

TEST(HttpClient, RefusesPlainHttpOffThisMachineAndBadUrls) {
  auto client = make_client();
  // Plain http to a non-loopback host is refused whether the host is an address or a name. A
  // non-http scheme and a relative URL are `InvalidUrl`.
  const std::pair<std::string_view, HttpClientErrorKind> cases[] = {
      {"http://192.0.2.10/api", HttpClientErrorKind::PlainHttpRefused},
      {"http://cloud.example.com/api", HttpClientErrorKind::PlainHttpRefused},
      {"ftp://127.0.0.1/", HttpClientErrorKind::InvalidUrl},
      {"/relative", HttpClientErrorKind::InvalidUrl},
  };
  for (const auto& [url, kind] : cases) {
    auto reply = send(*client, {.url = std::string(url), .timeout = 1s});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().kind, kind) << url << ": " << reply.error().message;
  }
}

TEST(HttpClient, VerifiesTheServerCertificateAndItsName) {
  const auto identity = testing::make_self_signed_certificate({"localhost"}, {"127.0.0.1"});
  FakeHttpServer server({identity.cert_pem, identity.key_pem});
  server.set_reply("/status", {.status = 200, .body = "secure"});
  const std::string by_ip = "https://127.0.0.1:" + std::to_string(server.port()) + "/status";
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/status";

  // The system's roots do not know a self-signed server.
  auto refused = send(*make_client(), {.url = by_ip, .timeout = 5s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpClientErrorKind::Tls);
  // The error message must name the certificate so a user can tell why TLS failed.
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos) << refused.error().message;

  auto trusting = make_client({.extra_root_pems = {identity.cert_pem}});
  for (const auto& url : {by_ip, by_name}) {
    auto reply = send(*trusting, {.url = url, .timeout = 5s});
    ASSERT_TRUE(reply) << url << ": " << reply.error().message;
    EXPECT_EQ(reply->body, "secure");
  }
  // Two recorded requests come from the trusting client; the refused handshake sent none.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The request made by address carries no SNI, while the one made by name sends "localhost".
  EXPECT_EQ(requests[0].server_name, "") << "no SNI for an address";
  EXPECT_EQ(requests[1].server_name, "localhost");

  // A trusted certificate for another name is refused.
  const auto other = testing::make_self_signed_certificate({"other.example"}, {});
  FakeHttpServer other_server({other.cert_pem, other.key_pem});
  auto trusting_other = make_client({.extra_root_pems = {other.cert_pem}});
  auto mismatch =
      send(*trusting_other,
           {.url = "https://localhost:" + std::to_string(other_server.port()) + "/", .timeout = 5s});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, HttpClientErrorKind::Tls);
  // Name checking fails during the handshake, so the server never sees a request.
  EXPECT_TRUE(other_server.requests().empty());
}

// Answers one request on 127.0.0.1 with `head` followed by `filler` again and
// again until `filler_bytes` have gone or the client closes.
class RawReplyServer {
 public:
  // The acceptor binds a free loopback port before the thread starts, so `origin()` is usable as
  // soon as the constructor returns. The thread serves exactly one connection.
  RawReplyServer(std::string head, std::string filler, std::size_t filler_bytes)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, head = std::move(head), filler = std::move(filler), filler_bytes] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::string request;
      // Reads only up to the end of the request head; the reply is then written regardless of the
      // request's content.
      boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
      boost::asio::write(socket, boost::asio::buffer(head), ec);
      // `sent` grows one filler at a time, so the loop stops at the first write error (such as the
      // client closing) or once at least `filler_bytes` have gone. With `filler_bytes` 0 only the
      // head is written.
      for (std::size_t sent = 0; !ec && sent < filler_bytes; sent += filler.size()) {
        boost::asio::write(socket, boost::asio::buffer(filler), ec);
      }
    });
  }
  // Joins the serving thread, so the server waits out its single exchange; each test here sends it
  // a request before it is destroyed.
  ~RawReplyServer() { thread_.join(); }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  // Declared before `acceptor_` because the acceptor is constructed on this context and member
  // order fixes construction order.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(HttpClient, AReplyWithAHugeTrailerOrEndlessChunkLineFailsItsBodyOnly) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string label;
    std::string head;
    std::string filler;
    std::size_t filler_bytes;
  };
  const Case cases[] = {
      // Beast throws on a field of 64 KiB or more.
      {"trailer", chunked + "2\r\nok\r\n0\r\nX-Pad: " + std::string(65'534, 'a'), "\r\n\r\n", 4},
      {"extension", chunked + "2;", std::string(64 * 1024, 'a'), 256 * 1024 * 1024},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawReplyServer server(c.head, c.filler, c.filler_bytes);
    // Either way the head is good, so the request succeeds with status 200 and only the body is
    // `Broken`.
    auto reply = send(*client, {.url = server.origin() + "/", .timeout = 20s});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200u);
    ASSERT_TRUE(reply->body_error);
    EXPECT_EQ(reply->body_error->kind, HttpBodyErrorKind::Broken);
  }
}

TEST(HttpClient, ARepliesTransferCodingDecidesWhereItsBodyEnds) {
  struct Case {
    std::string fields;
    std::string bytes;
    std::string body;  // empty: the body is broken
  };
  // A case's `bytes` follow the head directly; an empty expected body means the client must report
  // the body as `Broken`.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
      // The last coding is not chunked: the body runs to the close, whatever its length says.
      {"Transfer-Encoding: identity\r\n", "hello, world", "hello, world"},
      {"Transfer-Encoding: chunked, identity\r\nContent-Length: 2\r\n", "5\r\nhello", "5\r\nhello"},
      {"Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", ""},
      {"Transfer-Encoding: chunked, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", ""},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // Empty filler and 0 bytes: the server writes head and bytes, then its thread returns and
    // closes the socket, which ends a close-delimited body.
    RawReplyServer server("HTTP/1.1 200 OK\r\n" + c.fields + "\r\n" + c.bytes, "", 0);
    auto reply = send(*client, {.url = server.origin() + "/", .timeout = 10s});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200u);
    if (c.body.empty()) {
      ASSERT_TRUE(reply->body_error);
      EXPECT_EQ(reply->body_error->kind, HttpBodyErrorKind::Broken);
    } else {
      EXPECT_FALSE(reply->body_error) << reply->body_error->message;
      EXPECT_EQ(reply->body, c.body);
    }
  }
}

TEST(HttpClient, AChunkedBodyGrowingPastTheLimitIsTooLarge) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each filler is a 1024-byte chunk with its 7 framing bytes. Writes continue until at least 8192
  // counted bytes have gone, which is 8 chunks or 8192 body bytes. That passes the 4096 limit on
  // the fifth chunk, and no last chunk is ever sent.
  RawReplyServer server(head, "400\r\n" + std::string(0x400, 'z') + "\r\n", 8 * 0x400);
  auto client = make_client({.body_limit = 4096});
  auto reply = send(*client, {.url = server.origin() + "/", .timeout = 20s});
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_TRUE(reply->body_error);
  EXPECT_EQ(reply->body_error->kind, HttpBodyErrorKind::TooLarge);
}

TEST(HttpClient, APinnedHostConnectsToItsAddressAndKeepsTheNameForTls) {
  // "localhost" resolves to 127.0.0.1; only the pin leads to 127.0.0.2.
  const auto identity = testing::make_self_signed_certificate({"localhost"}, {});
  FakeHttpServer server(
      {.tls = FakeTlsIdentity{identity.cert_pem, identity.key_pem}, .address = "127.0.0.2"});
  server.set_reply("/lan/v1/health", {.status = 200, .body = "pinned"});
  // The URL spells the host "LOCALHOST" and the pin "LocalHost"; the request must still match the
  // pin, so the comparison ignores case.
  const std::string url = "https://LOCALHOST:" + std::to_string(server.port()) + "/lan/v1/health";

  auto pinned = make_client({.pinned = PinnedHost{"LocalHost", boost::asio::ip::make_address("127.0.0.2")},
                             .extra_root_pems = {identity.cert_pem}});
  auto reply = send(*pinned, {.url = url, .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "pinned");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].server_name, "localhost");

  // A certificate for another name fails at the pinned address too.
  const auto other = testing::make_self_signed_certificate({"other.example"}, {});
  FakeHttpServer other_server(
      {.tls = FakeTlsIdentity{other.cert_pem, other.key_pem}, .address = "127.0.0.2"});
  auto wrong = make_client({.pinned = PinnedHost{"localhost", boost::asio::ip::make_address("127.0.0.2")},
                            .extra_root_pems = {other.cert_pem}});
  auto refused =
      send(*wrong, {.url = "https://localhost:" + std::to_string(other_server.port()) + "/", .timeout = 5s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpClientErrorKind::Tls);
  // Pinning only changes the address; the certificate must still match the name, and no request
  // reaches the server.
  EXPECT_TRUE(other_server.requests().empty());
}

TEST(HttpClient, APinnedHostSendsPlainHttpOnlyToALoopbackAddress) {
  // The name is "localhost", but the pinned address is not loopback. Plain http is judged by the
  // address actually used, so the request is refused before any connect to port 9.
  auto client = make_client({.pinned = PinnedHost{"localhost", boost::asio::ip::make_address("192.0.2.7")}});
  auto reply = send(*client, {.url = "http://localhost:9/", .timeout = 1s});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpClientErrorKind::PlainHttpRefused);
}

// `replies` holds one result per request in send order. `idle_after` is the client's idle pooled
// connection count after the last reply.
struct Sent {
  std::vector<std::expected<HttpResponse, HttpClientError>> replies;
  std::size_t idle_after = 0;
};

// Several requests through one client on one io_context, as the hub sends
// them. The client goes with the coroutine: pooled connections must close
// before the context they were opened on.
Sent send_all(std::shared_ptr<HttpClient> client, std::vector<HttpRequest> requests) {
  auto all = [](std::shared_ptr<HttpClient> c, std::vector<HttpRequest> rs) -> boost::asio::awaitable<Sent> {
    Sent sent;
    // Each request is awaited before the next starts, so the pool sees them strictly one after
    // another.
    for (auto& request : rs) sent.replies.push_back(co_await c->send(std::move(request)));
    sent.idle_after = c->idle_connections();
    co_return sent;
  };
  return run_async(all(std::move(client), std::move(requests)));
}

TEST(HttpClient, APooledClientReusesAConnectionAndRetriesOneTheServerDropped) {
  // The server numbers its connections from 1 and records each request's connection number.
  FakeHttpServer server({.keep_alive = true});
  server.set_replies("POST", "/a",
                     {{.status = 200, .body = "one"},
                      {.status = 200, .body = "two", .drop_connection = true},
                      {.status = 201, .body = "three"}});
  const std::string url = server.origin() + "/a";

  std::vector<HttpRequest> requests;
  for (const char* body : {"one", "two", "three"})
    requests.push_back({.method = "POST", .url = url, .body = body, .timeout = 5s});
  // A 60 s idle limit turns on pooling, so the first two requests share connection 1.
  const auto sent = send_all(make_client({.keep_alive_idle = 60s}), std::move(requests));
  const auto& replies = sent.replies;
  ASSERT_EQ(replies.size(), 3u);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i]) << replies[i].error().message;
    EXPECT_EQ(replies[i]->body, i == 0 ? "one" : i == 1 ? "two" : "three");
  }
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].connection, 1u);
  EXPECT_EQ(recorded[1].connection, 1u);
  // The dropped connection was reused, found closed before any reply byte,
  // and the request went again on a new one.
  EXPECT_EQ(recorded[2].connection, 2u);
  EXPECT_EQ(recorded[2].body, "three");
  // A pooled request sends no Connection header, leaving keep-alive as the HTTP/1.1 default.
  EXPECT_EQ(recorded[0].header("connection"), std::nullopt);
  // After the retry, connection 2 is the one left idle in the pool.
  EXPECT_EQ(sent.idle_after, 1u);
}

TEST(HttpClient, ConnectionsAreNotReusedPastTheIdleLimitOrAfterAClose) {
  FakeHttpServer server({.keep_alive = true});
  server.set_reply("/closing", {.status = 200, .headers = {{"Connection", "close"}}, .body = "bye"});
  server.set_reply("/open", {.status = 200, .body = "hi"});
  auto twice = [&](const std::string& path) {
    return std::vector<HttpRequest>{{.url = server.origin() + path, .timeout = 5s},
                                    {.url = server.origin() + path, .timeout = 5s}};
  };

  // A "Connection: close" reply removes its connection from the pool, so the second request opens
  // a new one and nothing is left idle.
  const auto closing = send_all(make_client({.keep_alive_idle = 60s}), twice("/closing"));
  for (const auto& reply : closing.replies) ASSERT_TRUE(reply);
  EXPECT_EQ(closing.idle_after, 0u);

  // An idle limit of 0 ms means a finished connection is never reused.
  for (const auto& reply : send_all(make_client({.keep_alive_idle = 0ms}), twice("/open")).replies)
    ASSERT_TRUE(reply);

  // One request per connection without a pool: each says so.
  auto single = make_client();
  ASSERT_TRUE(send(*single, {.url = server.origin() + "/open", .timeout = 5s}));
  EXPECT_EQ(single->idle_connections(), 0u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // Two closing requests, two with a 0 ms idle limit and one without a pool give five requests on
  // connections 1 to 5.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].connection, i + 1) << i;
  // The last request came from the client without a pool, which asks the server to close.
  EXPECT_EQ(requests[4].header("connection"), "close");
}

TEST(HttpClient, TheClientsRequestLimitAppliesWhenARequestHasNone) {
  FakeHttpServer server;
  server.set_reply("/slow", {.status = 200, .body = "late", .head_delay = 3s});
  auto client = make_client({.request_timeout = 200ms});
  // The request sets no timeout, so the client's 200 ms `request_timeout` applies against the 3 s
  // delay.
  auto reply = send(*client, {.url = server.origin() + "/slow"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpClientErrorKind::Timeout);
}

TEST(HttpClient, RefusesARootThatIsNotPem) {
  auto client = HttpClient::create({.extra_root_pems = {"not a certificate"}});
  ASSERT_FALSE(client);
  // A root that cannot be parsed fails `create` itself, with a message that starts with a fixed
  // prefix.
  EXPECT_TRUE(client.error().starts_with("TLS root could not be loaded: ")) << client.error();
}

}  // namespace
}  // namespace hub_core::net
