// A small blocking HTTP/1.1 client for end-to-end tests and benchmarks of the
// local API: it talks to 127.0.0.1 only, sends the browser `Origin` the web
// application would, and keeps its connection alive between requests
// (reconnecting once when the server has closed an idle one). One client per
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_core::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackHttpClient {
 public:
  // An empty `origin` sends no `Origin` header.
  LoopbackHttpClient(std::uint16_t port, std::string origin,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~LoopbackHttpClient();
  LoopbackHttpClient(const LoopbackHttpClient&) = delete;
  LoopbackHttpClient& operator=(const LoopbackHttpClient&) = delete;

  // None when the server could not be reached, went away before the whole
  // reply, or did not answer within the time limit.
  std::optional<HttpReply> send(std::string_view method, std::string_view target, std::string_view body = {});
  std::optional<HttpReply> get(std::string_view target) { return send("GET", target); }
  std::optional<HttpReply> post(std::string_view target, std::string_view body = {}) {
    return send("POST", target, body);
  }

 private:
  bool connect();
  void close();
  std::optional<HttpReply> exchange(const std::string& request);

  std::uint16_t port_;
  std::string origin_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
  bool stale_ = false;  // the last exchange failed as on a connection the server had closed
  std::string buffered_;
};

}  // namespace hub_core::testing
