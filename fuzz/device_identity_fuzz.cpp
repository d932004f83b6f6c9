// libFuzzer target for the LAN readers of a device's identity. The first line
// is the device id of the path; every further line is one header field, its
// first byte choosing the name (token, till id, assignment version or
// another) and the rest its value. Whatever a reader accepts must be what its
// rule allows, and what it refuses must carry its one refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/lan/server/device_identity.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

constexpr std::string_view kNames[] = {"x-device-token", "x-till-id", "x-assignment-version", "x-other"};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

void check_device_id(const std::string& text) {
  const auto id = lan::parse_device_id(text);
  bool shaped = text.size() == 36;
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    shaped = dash ? text[i] == '-' : is_hex(text[i]);
  }
  check(id.has_value() == shaped);
  if (id) check(*id == text);
  if (!id) check(id.error().status == 400 && id.error().message == "INVALID_DEVICE_ID");
}

void check_token(const net::Headers& headers) {
  const auto token = lan::read_device_token(headers);
  const auto first = headers.first("x-device-token");
  if (!token) {
    check(token.error().status == 401 && token.error().message == "DEVICE_TOKEN_REQUIRED");
    return;
  }
  check(first.has_value() && net::is_visible_ascii_or_tab(*first));
  check(*token == trimmed(*first));
  check(!token->empty() && token->size() <= lan::kMaxDeviceTokenBytes);
}

// Accepted exactly when it is an optional sign and digits whose value fits;
// below 19 digits every value fits.
void check_version(const net::Headers& headers) {
  const auto text = lan::header_text(headers, "x-assignment-version");
  const auto value = lan::parse_header_i64(text);
  if (!text) {
    check(!value);
    return;
  }
  std::string_view digits = trimmed(*text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (negative || digits.front() == '+')) digits.remove_prefix(1);
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (!numeric || digits.size() > 19) {
    check(!value);
    return;
  }
  if (digits.size() < 19) check(value.has_value());
  if (value) {
    const std::string expected = (negative && digits != "0" ? "-" : "") + std::string(digits);
    check(std::to_string(*value) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\n', start);
    lines.push_back(
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  check_device_id(std::string(lines.front()));
  net::Headers headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    headers.add(kNames[static_cast<unsigned char>(lines[i].front()) % 4], lines[i].substr(1));
  }
  check_token(headers);
  const auto till = lan::header_text(headers, "x-till-id");
  const auto first_till = headers.first("x-till-id");
  check(till.has_value() == (first_till && net::is_visible_ascii_or_tab(*first_till)));
  if (till) check(*till == *first_till);
  check_version(headers);
  return 0;
}
