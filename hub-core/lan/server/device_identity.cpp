/*
 * Reads who a LAN request comes from, using the path's device id and the token, till id, device id
 * and version headers. Each header reader first requires `header_text`'s visible-ASCII check on
 * the raw first value, then trims blanks, then validates. `read_till_caller` chains the pairing
 * check and three readers in a fixed order and returns the first refusal. `parse_header_i64`
 * yields an optional number, which `assignment_version_or_error` turns into the API error.
 */
#include "hub-core/lan/server/device_identity.hpp"

#include <charconv>

#include "hub-core/lan/store/queued_action.hpp"

namespace hub_core::lan {
namespace {

// Only spaces and tabs can be left at the ends of a value that passed
// `is_visible_ascii_or_tab`.
std::string_view trim_blanks(std::string_view text) {
  // A value of blanks only trims to empty, which each caller then refuses.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::expected<std::string, net::ApiError> parse_device_id(std::string text) {
  // The text is kept in the case it was sent in. No trimming happens here, so a trailing blank
  // fails.
  if (!is_uuid(text)) return std::unexpected(net::bad_request("INVALID_DEVICE_ID"));
  return text;
}

std::expected<std::string, net::ApiError> read_device_token(const net::Headers& headers) {
  // Every fault below returns this one refusal.
  const auto refused = std::unexpected(net::api_error(401, "DEVICE_TOKEN_REQUIRED"));
  const auto value = headers.first("x-device-token");
  if (!value || !net::is_visible_ascii_or_tab(*value)) return refused;
  const auto token = trim_blanks(*value);
  // The limit applies after trimming. For example, 1024 bytes with blanks around them pass, while
  // 1025 bytes fail.
  if (token.empty() || token.size() > kMaxDeviceTokenBytes) return refused;
  return std::string(token);
}

std::optional<std::string> header_text(const net::Headers& headers, std::string_view name) {
  const auto value = headers.first(name);
  if (!value || !net::is_visible_ascii_or_tab(*value)) return std::nullopt;
  return std::string(*value);
}

std::expected<std::string, net::ApiError> read_till_id(const net::Headers& headers) {
  // An empty header passes this check, but it trims to empty and then fails the UUID check.
  const auto value = header_text(headers, "x-pos-till-id");
  if (!value) return std::unexpected(net::bad_request("INVALID_TILL_ID"));
  const auto till_id = trim_blanks(*value);
  if (!is_uuid(till_id)) return std::unexpected(net::bad_request("INVALID_TILL_ID"));
  return std::string(till_id);
}

std::optional<std::string> read_optional_device_id(const net::Headers& headers) {
  const auto value = header_text(headers, "x-device-id");
  if (!value) return std::nullopt;
  const auto device_id = trim_blanks(*value);
  if (!is_uuid(device_id)) return std::nullopt;
  return std::string(device_id);
}

std::expected<TillCaller, net::ApiError> read_till_caller(bool paired, const net::Request& request) {
  // Pairing is checked before anything of the request is read.
  if (!paired) return std::unexpected(net::api_error(403, "HUB_NOT_PAIRED"));
  // A missing path parameter becomes "" and is refused as `INVALID_DEVICE_ID`.
  auto device_id = parse_device_id(std::string(request.param("device_id").value_or("")));
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  auto token = read_device_token(request.headers);
  if (!token) return std::unexpected(std::move(token.error()));
  auto till_id = read_till_id(request.headers);
  if (!till_id) return std::unexpected(std::move(till_id.error()));
  return TillCaller{std::move(*device_id), std::move(*token), std::move(*till_id)};
}

std::optional<std::int64_t> parse_header_i64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = trim_blanks(*text);
  if (digits.empty()) return std::nullopt;
  // Only one sign is stripped, so "+-1" fails the digit loop, and "-0" reads as 0.
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as unsigned magnitude so that the most negative value fits.
  std::uint64_t magnitude = 0;
  // A magnitude too big for 64 unsigned bits sets `ec`, for example a 23-digit value, and returns
  // none.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return std::nullopt;
    // For example, "-9223372036854775808" has magnitude INT64_MAX + 1. Negating it as int64 would
    // overflow, so it maps to `INT64_MIN` directly.
    return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::expected<std::int64_t, net::ApiError> assignment_version_or_error(std::optional<std::int64_t> version) {
  if (!version) return std::unexpected(net::bad_request("INVALID_ASSIGNMENT_VERSION"));
  return *version;
}

}  // namespace hub_core::lan
