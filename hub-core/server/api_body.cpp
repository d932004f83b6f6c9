/*
 * Turns a request body into a JSON object for the API handlers and reads text fields from it.
 * `read_json_body` reads at most `kJsonBodyLimit` bytes, answers an all-blank body with an empty
 * object before any parsing, and only then parses; handlers pass the object it returns to
 * `json_str_field`.
 */
#include "hub-core/server/api_body.hpp"

#include <algorithm>

#include "hub-core/json/text_reader.hpp"

namespace hub_core::server {

boost::asio::awaitable<std::expected<json::Object, net::ApiError>> read_json_body(net::Request& request) {
  auto body = co_await request.read_body(kJsonBodyLimit);
  // Any read failure, not only an oversized body, ends here with the same code.
  if (!body) co_return std::unexpected(net::bad_request("REQUEST_TOO_LARGE"));
  // Form feed counts as blank here though the JSON reader refuses it.
  bool blank = std::all_of(body->begin(), body->end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  });
  // The blank check runs before the parser, so " \f" gives an empty object while "\f{}" reaches
  // the parser and is refused.
  if (blank) co_return json::Object{};
  auto value = json::parse_json(*body);
  if (!value) co_return std::unexpected(net::bad_request("INVALID_JSON"));
  if (!value->is_object()) co_return json::Object{};
  co_return std::move(value->as_object());
}

std::optional<std::string_view> json_str_field(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  // The view borrows the object's text, so it must not outlive `object`.
  return std::string_view(v->as_string());
}

}  // namespace hub_core::server
