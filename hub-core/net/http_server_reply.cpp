#include "hub-core/net/http_server_reply.hpp"

#include <fmt/format.h>

#include "hub-core/json/writer.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::net {
namespace {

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
  r.body = fmt::format("{{\"message\":\"{}\"}}", kReplyNotWritable);
  return r;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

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
