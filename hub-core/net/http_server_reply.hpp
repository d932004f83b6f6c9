// JSON replies and the error record shared by every HTTP API of the hub.
//
// An error reply is a JSON object whose only key `message` holds an
// UPPER_SNAKE code, sent with the status the `ApiError` carries. Every JSON
// reply has the content type "application/json; charset=utf-8". A reply that
// cannot be written as valid JSON text becomes a 500 with a code and is
// logged, never an empty object under the status the handler meant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hub-core/json/value.hpp"
#include "hub-core/net/http_server_message.hpp"

namespace hub_core::net {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
// Code of the 500 that replaces a reply that could not be written.
inline constexpr std::string_view kReplyNotWritable = "REPLY_NOT_WRITABLE";
// Code of the 500 that replaces a handler that failed unexpectedly.
inline constexpr std::string_view kInternalError = "INTERNAL_ERROR";

struct ApiError {
  std::string message;  // the code, with a detail after a colon where it has one
  std::uint16_t status = 400;
};

ApiError bad_request(std::string_view text);
ApiError api_error(std::uint16_t status, std::string_view text);

// `value` written compact, keys in byte order. A text inside it that is not
// valid UTF-8 cannot be sent as JSON: the reply becomes 500
// "REPLY_NOT_WRITABLE" and the event is logged.
Response json_response(std::uint16_t status, const json::Value& value);

// The same for JSON text the caller already wrote (a record's own writer).
Response json_text_response(std::uint16_t status, std::string json_text);

Response error_response(ApiError error);
Response api_not_found();  // 404 {"message":"NOT_FOUND"}

}  // namespace hub_core::net
