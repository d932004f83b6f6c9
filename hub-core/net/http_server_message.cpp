/*
 * Implements the records handed to route handlers. `Headers` keeps a vector of fields with
 * lower-cased names; lookups and removals compare names without regard to case, and `set` is a
 * removal followed by an append. `make_request` builds a `Request` from in-memory parts: it splits
 * the target at the first '?' and supplies a body reader that hands the body out only once.
 */
#include "hub-core/net/http_server_message.hpp"

#include <algorithm>
#include <memory>

#include "hub-core/util/text.hpp"

namespace hub_core::net {

bool is_visible_ascii_or_tab(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}
namespace {}  // namespace

std::optional<std::string_view> Headers::first(std::string_view name) const {
  for (const auto& f : fields_) {
    // The first match in arrival order wins, found by a linear scan.
    if (iequals(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{ascii_lower(name), std::string(value)});
}

void Headers::set(std::string_view name, std::string_view value) {
  // The replacement field moves to the end, after any other fields.
  remove(name);
  add(name, value);
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.name, name); });
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // Unlike header names, parameter names are compared exactly; with duplicates the first one
    // wins.
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

boost::asio::awaitable<BodyResult> Request::read_body(std::size_t limit) {
  if (!body_reader) co_return std::string();
  co_return co_await body_reader(limit);
}

Request make_request(std::string method, std::string target, Headers headers, std::string body) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  // Only the first '?' splits: "/a?b?c" gives path "/a" and query "b?c".
  auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  request.headers = std::move(headers);
  // Shared so that every copy of the reader sees one body. The body is moved out before the limit
  // check, so after a TooLarge result a later call fails with "already read".
  auto state = std::make_shared<std::optional<std::string>>(std::move(body));
  request.body_reader = [state](std::size_t limit) -> boost::asio::awaitable<BodyResult> {
    if (!state->has_value()) co_return std::unexpected(BodyError{BodyErrorKind::Failed, "body already read"});
    std::string text = std::move(**state);
    state->reset();
    if (text.size() > limit) co_return std::unexpected(BodyError{BodyErrorKind::TooLarge, "body over limit"});
    co_return text;
  };
  return request;
}

}  // namespace hub_core::net
