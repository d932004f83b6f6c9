/*
 * Turns handler results into JSON replies. json_response serialises a value, and error_response
 * wraps an ApiError's message in a one-key object; both end in json_text_response, the one place
 * text becomes a body with the JSON content type. That step first checks the text is valid UTF-8,
 * and text that fails becomes a logged 500 from not_writable_reply.
 */
#include "hub-core/net/http_server_reply.hpp"

#include <fmt/format.h>

#include "hub-core/json/writer.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net {
namespace {

// Built once on the first call and shared by every later call.
const logging::Logger& reply_log() {
  static const logging::Logger log("hub_core::net::http");
  return log;
}

Response not_writable_reply(std::uint16_t meant_status) {
  reply_log().error("reply could not be written; answered 500 instead",
                    {logging::field("status", meant_status), logging::field("code", kReplyNotWritable)});
  Response r;
  r.status = 500;
  r.headers.set("content-type", kJsonContentType);
  // Formatted directly rather than through the JSON writer; the doubled braces are fmt's escape
  // for literal ones.
  r.body = fmt::format("{{\"message\":\"{}\"}}", kReplyNotWritable);
  return r;
}

}  // namespace

ApiError bad_request(std::string_view text) {
  return ApiError{std::string(text), 400};
}

ApiError api_error(std::uint16_t status, std::string_view text) {
  return ApiError{std::string(text), status};
}

Response json_text_response(std::uint16_t status, std::string json_text) {
  if (!is_valid_utf8(json_text)) return not_writable_reply(status);
  Response r;
  r.status = status;
  r.headers.set("content-type", kJsonContentType);
  r.body = std::move(json_text);
  return r;
}

Response json_response(std::uint16_t status, const json::Value& value) {
  return json_text_response(status, json::json_value_to_text(value));
}

Response error_response(ApiError error) {
  json::Object body;
  body.insert_or_assign("message", std::move(error.message));
  return json_response(error.status, json::Value(std::move(body)));
}

Response api_not_found() {
  return error_response(api_error(404, "NOT_FOUND"));
}

}  // namespace hub_core::net
