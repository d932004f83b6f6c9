#include "apps/shell/core/hub_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <thread>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace tavro_hub {
namespace {

namespace asio = boost::asio;
namespace json = hub_core::json;
using namespace std::chrono_literals;

std::string result_text(const HubReply& reply) {
  return reply ? "object " + json::json_value_to_text(*reply) : "error " + reply.error();
}

TEST(ParseHubResponse, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{}", "object {}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}   ", "object {}"},
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}\n", "object {\"ok\":true}"},
      {"FOO 200\r\n\r\n{}", "object {}"},
      {"HTTP/1.1 +200 OK\r\n\r\n{}", "object {}"},
      {"HTTP/1.1\t\t201  Created\r\nX: y\r\n\r\n{}", "object {}"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\n\r\n[]", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\n\r\n\"x\"", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\n\r\n{} x", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 404 Not Found\r\n\r\n{\"message\":\"NOT_FOUND\"}", "error NOT_FOUND"},
      {"HTTP/1.1 502 Bad\r\n\r\n{\"message\":\"PAIRING_FAILED:code expired\"}",
       "error PAIRING_FAILED:code expired"},
      {"HTTP/1.1 500 Oops\r\n\r\n<html></html>", "error HUB_REQUEST_FAILED"},
      {"HTTP/1.1 500 Oops\r\n\r\n{\"message\":5}", "error HUB_REQUEST_FAILED"},
      {"HTTP/1.1 500 Oops\r\n\r\n", "error HUB_REQUEST_FAILED"},
      {"HTTP/1.1\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 OK 200\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 -200\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 65536\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200", "error HUB_BAD_RESPONSE"},
      {"\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 \xFF\r\n\r\n{}", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;ext=1\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n",
       "object {\"a\":1}"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING : CHUNKED\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "object {}"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n{}", "object {}"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}\r\n0\r\n", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 404 X\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n{}\r\n",
       "error HUB_BAD_RESPONSE"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+2 \r\n{}\r\n0\r\n", "object {}"},
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(result_text(parse_hub_response(bytes)), expected) << bytes;
}

// A loopback peer with one canned answer for one connection; it records the
// request it read. `close_after` false: it answers and then keeps the
// connection open until the test ends.
class CannedPeer {
 public:
  CannedPeer(std::string reply, bool answer = true, bool close_after = true)
      : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, reply = std::move(reply), answer, close_after] {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      asio::read_until(socket, asio::dynamic_buffer(request_), "\r\n\r\n", ec);
      const auto length_at = request_.find("Content-Length: ");
      if (length_at != std::string::npos) {
        const std::size_t length = std::stoul(request_.substr(length_at + 16));
        const std::size_t have = request_.size() - (request_.find("\r\n\r\n") + 4);
        if (have < length)
          asio::read(socket, asio::dynamic_buffer(request_), asio::transfer_exactly(length - have), ec);
      }
      if (answer) asio::write(socket, asio::buffer(reply), ec);
      if (!close_after || !answer) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return done_; });
      }
    });
  }
  ~CannedPeer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    released_.notify_all();
    // A peer still waiting to accept is let through by one empty connection.
    boost::system::error_code ec;
    asio::ip::tcp::socket nudge(io_);
    nudge.connect(endpoint(), ec);
    nudge.close(ec);
    thread_.join();
  }
  asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string request_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  std::thread thread_;
};

HubRequest request_to(asio::ip::tcp::endpoint addr, std::string method, std::string path,
                      const json::Value* body = nullptr) {
  HubRequest request;
  request.timeout = 3s;
  request.addr = addr;
  request.origin = "https://pos.example.com";
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = body;
  return request;
}

TEST(CallHubApi, SendsTheExactRequest) {
  hub_core::testing::HubRuntime runtime;
  CannedPeer peer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"job\":{}}");
  auto body = json::parse_json(R"({"outcome":"printed"})");
  auto reply = runtime.block_on(
      call_hub_api(request_to(peer.endpoint(), "POST", "/print-jobs/j1/resolve-unknown", &*body)));
  EXPECT_EQ(result_text(reply), "object {\"job\":{}}");
  EXPECT_EQ(
      peer.request(),
      "POST /print-jobs/j1/resolve-unknown HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://pos.example.com\r\n"
      "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
      "{\"outcome\":\"printed\"}");
}

TEST(CallHubApi, RefusesBadRequestsWithoutConnecting) {
  hub_core::testing::HubRuntime runtime;
  CannedPeer peer("HTTP/1.1 200 OK\r\n\r\n{}");
  const std::string paths[] = {"", "health", "/a b", "/a\tb", "/a\x7f", std::string("/a\0b", 4)};
  for (const std::string& path : paths) {
    EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request_to(peer.endpoint(), "GET", path)))),
              "error INVALID_REQUEST")
        << path;
  }
  auto request = request_to(peer.endpoint(), "GET", "/health");
  request.origin = "https://a.example\r\nX: y";
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request))), "error INVALID_REQUEST");
  // The peer saw no request: the first connection it gets is this one.
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request_to(peer.endpoint(), "GET", "/\xD8\xA7")))),
            "object {}");
  EXPECT_EQ(peer.request().rfind("GET /\xD8\xA7 HTTP/1.1\r\n", 0), 0u);
}

TEST(CallHubApi, UnreachableCases) {
  hub_core::testing::HubRuntime runtime;
  asio::ip::tcp::endpoint closed;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor gone(io, {asio::ip::address_v4::loopback(), 0});
    closed = gone.local_endpoint();
  }
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request_to(closed, "GET", "/health")))),
            "error HUB_UNREACHABLE");
  for (bool answer : {false, true}) {
    CannedPeer silent("HTTP/1.1 200 OK\r\n\r\n{}", answer, false);
    auto request = request_to(silent.endpoint(), "GET", "/health");
    request.timeout = 300ms;
    EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request))), "error HUB_UNREACHABLE") << answer;
  }
}

TEST(CallHubApi, ReadsAtMostOneMebibyte) {
  hub_core::testing::HubRuntime runtime;
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n{\"a\":\"" + std::string(kHubReplyLimit, 'x') + "\"}";
  CannedPeer peer(reply);
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request_to(peer.endpoint(), "GET", "/health")))),
            "error HUB_BAD_RESPONSE");
}

TEST(CallHubApi, TheRealHubAnswersHealthAndRefusesAStranger) {
  hub_core::testing::HubRuntime runtime;
  hub_core::testing::TempDir dir;
  auto handle = runtime.start(hub_core::testing::test_hub_config(dir.path() / "hub"));
  ASSERT_TRUE(handle);
  auto request = request_to(handle->local_addr, "GET", "/health");
  request.origin = std::string(hub_core::testing::kTestOrigin);
  auto health = runtime.block_on(call_hub_api(request));
  ASSERT_TRUE(health) << health.error();
  EXPECT_TRUE(health->as_object().contains("cloud"));
  request.origin = "https://stranger.example";
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request))), "error FORBIDDEN");
  request.origin = std::string(hub_core::testing::kTestOrigin);
  request.path = "/nowhere";
  EXPECT_EQ(result_text(runtime.block_on(call_hub_api(request))), "error NOT_FOUND");
  EXPECT_TRUE(runtime.stop(std::move(*handle)));
}

}  // namespace
}  // namespace tavro_hub
