// A loopback HTTP (or HTTPS) server for tests: canned replies per path, and a
// record of every request it read.
//
// It listens on 127.0.0.1 (or another loopback address) with a port of the
// system's choosing and serves on a thread of its own, one request per
// connection unless asked to keep connections alive. A path without a canned
// reply gets 404. Replies and the record may be read and changed from the test
// thread while it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_core::testing {

struct FakeHttpReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Waits before the head is sent (a slow server).
  std::chrono::milliseconds head_delay{0};
  // Sends the head, then waits this long before the body (a stalled body).
  std::chrono::milliseconds body_delay{0};
  // On a kept-alive connection: close it after this reply without saying so.
  bool drop_connection = false;
  // Sends the head (with the whole body's length) and only this many bytes
  // of the body, then closes the connection (a reply cut mid-body).
  std::optional<std::size_t> cut_body_after{};
};

struct RecordedRequest {
  std::string method{};
  std::string target{};  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string server_name{};  // the TLS SNI name; empty for plain http or none sent
  std::chrono::steady_clock::time_point received_at{};
  std::size_t connection = 0;  // 1 for the server's first connection, and so on

  // The first header of that name, ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeTlsIdentity {
  std::string cert_pem{};
  std::string key_pem{};
};

struct FakeHttpServerOptions {
  std::optional<FakeTlsIdentity> tls{};  // none: plain http
  std::string address = "127.0.0.1";     // a loopback address
  std::uint16_t port = 0;
  // Serve further requests on a connection until the client closes it.
  bool keep_alive = false;
};

class FakeHttpServer {
 public:
  FakeHttpServer();                              // plain http
  explicit FakeHttpServer(FakeTlsIdentity tls);  // https with that certificate
  explicit FakeHttpServer(FakeHttpServerOptions options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" (or https, or the address given).
  std::string origin() const;
  // Connections accepted so far.
  std::size_t connections() const;

  // The reply for a path (the target without its query).
  void set_reply(const std::string& path, FakeHttpReply reply);
  // Replies for one method on a path, one per request in turn, the last one
  // kept for every later request; ahead of `set_reply` for that path. Replaces
  // what is left of an earlier script.
  void set_replies(const std::string& method, const std::string& path, std::vector<FakeHttpReply> replies);
  std::vector<RecordedRequest> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace hub_core::testing
