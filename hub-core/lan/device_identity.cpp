#include "hub-core/lan/device_identity.hpp"

#include <charconv>

namespace hub_core::lan {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only spaces and tabs can be left at the ends of a value that passed
// `is_visible_ascii_or_tab`.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::expected<std::string, net::ApiError> parse_device_id(std::string text) {
  const auto refused = std::unexpected(net::bad_request("INVALID_DEVICE_ID"));
  if (text.size() != 36) return refused;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !is_hex(text[i])) return refused;
  }
  return text;
}

std::expected<std::string, net::ApiError> read_device_token(const net::Headers& headers) {
  const auto refused = std::unexpected(net::api_error(401, "DEVICE_TOKEN_REQUIRED"));
  const auto value = headers.first("x-device-token");
  if (!value || !net::is_visible_ascii_or_tab(*value)) return refused;
  const auto token = trim_blanks(*value);
  if (token.empty() || token.size() > kMaxDeviceTokenBytes) return refused;
  return std::string(token);
}

std::optional<std::string> header_text(const net::Headers& headers, std::string_view name) {
  const auto value = headers.first(name);
  if (!value || !net::is_visible_ascii_or_tab(*value)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::int64_t> parse_header_i64(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = trim_blanks(*text);
  if (digits.empty()) return std::nullopt;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as unsigned magnitude so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return std::nullopt;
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
