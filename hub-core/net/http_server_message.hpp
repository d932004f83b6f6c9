// The request and reply that the HTTP server hands to route handlers.
//
// Handlers see these plain records, never the HTTP library: a request head
// (method, target, path, headers, path parameters) with a body that is read
// only when the handler asks for it, under a limit of the handler's choosing,
// and a reply of status, headers and body text. A request lives for one call of
// its handler and belongs to the task serving it; do not keep it afterwards.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_core::net {

// True when every byte is visible ASCII (0x20-0x7E) or a tab: the header
// values the APIs take as text.
bool is_visible_ascii_or_tab(std::string_view text);

// Header fields in arrival order. Names are kept in lower case; lookups ignore
// letter case. A name may occur more than once.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, if any.
  std::optional<std::string_view> first(std::string_view name) const;
  bool contains(std::string_view name) const { return first(name).has_value(); }
  // Appends a field, keeping fields of the same name.
  void add(std::string_view name, std::string_view value);
  // Replaces every field of `name` with one field at the end.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

enum class BodyErrorKind {
  TooLarge,  // the body is longer than the limit the handler gave
  Failed,    // the client went away, timed out, sent a malformed body, or it was read already
};

struct BodyError {
  BodyErrorKind kind;
  std::string detail;
};

using BodyResult = std::expected<std::string, BodyError>;
// Reads the whole body, at most `limit` bytes.
using BodyReader = std::function<boost::asio::awaitable<BodyResult>(std::size_t limit)>;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target as sent, query included
  std::string path;    // the target up to '?', still percent-encoded
  std::string query;   // after '?', without it; empty when absent
  Headers headers;
  // Path parameters of the matched route pattern, percent-decoded, in pattern order.
  std::vector<std::pair<std::string, std::string>> params;

  std::optional<std::string_view> header(std::string_view name) const { return headers.first(name); }
  std::optional<std::string_view> param(std::string_view name) const;

  // Reads the body once, at most `limit` bytes (a body of exactly `limit`
  // bytes is read). A request without a body reads as empty text. A second
  // call fails. Answers `Expect: 100-continue` before reading.
  boost::asio::awaitable<BodyResult> read_body(std::size_t limit);

  BodyReader body_reader;
};

// A request with an in-memory body, for handlers called without a socket.
Request make_request(std::string method, std::string target, Headers headers = {}, std::string body = {});

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
};

// One route's handler, or the whole service behind the server.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// A layer around a handler (an origin guard, say): gets the request and the
// rest of the chain, which it may call at most once.
using Layer = std::function<boost::asio::awaitable<Response>(Request&, const Handler& next)>;

}  // namespace hub_core::net
