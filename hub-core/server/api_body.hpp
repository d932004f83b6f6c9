// Request bodies of the local API: a JSON object read under the API's 1 MiB
// limit, and the text fields handlers take from it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "hub-core/json/value.hpp"
#include "hub-core/net/http_server_message.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::server {

inline constexpr std::size_t kJsonBodyLimit = 1024 * 1024;

// The body as a JSON object. An empty or blank body, or a JSON value that is
// not an object, gives an empty object (the handler then reports its own
// missing field). A body over 1 MiB or one that cannot be read gives 400
// "REQUEST_TOO_LARGE"; bytes that are not one JSON value give 400
// "INVALID_JSON". The content type is not looked at.
boost::asio::awaitable<std::expected<json::Object, net::ApiError>> read_json_body(net::Request& request);

// The key's text when it holds a JSON text; nothing when missing or another kind.
std::optional<std::string_view> json_str_field(const json::Object& object, std::string_view key);

}  // namespace hub_core::server
