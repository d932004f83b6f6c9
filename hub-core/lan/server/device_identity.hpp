// How a LAN request names its device: the device id of the path, the device
// token, the till id and the assignment version headers. Each reader takes
// the first value of its header, as raw bytes, and answers with the LAN API's
// own error. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/net/http_server_message.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::lan {

inline constexpr std::size_t kMaxDeviceTokenBytes = 1024;

// 36 bytes in the 8-4-4-4-12 dash layout, hex digits of either case; kept as
// sent. Else 400 "INVALID_DEVICE_ID".
std::expected<std::string, net::ApiError> parse_device_id(std::string text);

// The first `x-device-token`, visible ASCII or tab, trimmed of spaces and
// tabs, 1 to 1024 bytes. Else 401 "DEVICE_TOKEN_REQUIRED", whatever the fault,
// so a device cannot tell a missing token from a malformed one.
std::expected<std::string, net::ApiError> read_device_token(const net::Headers& headers);

// The first value of `name` (empty stays empty); none when absent or when it
// holds a byte outside 0x20-0x7E other than tab.
std::optional<std::string> header_text(const net::Headers& headers, std::string_view name);

// A signed 64-bit decimal with an optional sign, after trimming; none for
// anything else, overflow included.
std::optional<std::int64_t> parse_header_i64(const std::optional<std::string>& text);

// The first `x-pos-till-id`, visible ASCII or tab, trimmed: a UUID in the
// case sent. Else 400 "INVALID_TILL_ID".
std::expected<std::string, net::ApiError> read_till_id(const net::Headers& headers);

// The first `x-device-id`, visible ASCII or tab, trimmed, when it is a UUID;
// none for anything else. It only chooses a refusal code, so it never fails.
std::optional<std::string> read_optional_device_id(const net::Headers& headers);

// Who a till's write comes from, read by the checks both write routes start
// with, in order: the hub paired (else 403 "HUB_NOT_PAIRED"), the path's
// device id, the token, the till id.
struct TillCaller {
  std::string device_id;
  std::string token;
  std::string till_id;
};
std::expected<TillCaller, net::ApiError> read_till_caller(bool paired, const net::Request& request);

// None becomes 400 "INVALID_ASSIGNMENT_VERSION".
std::expected<std::int64_t, net::ApiError> assignment_version_or_error(std::optional<std::int64_t> version);

}  // namespace hub_core::lan
