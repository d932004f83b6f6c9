/*
 * Parses absolute URLs and serialises their hosts the way the URL Standard does.
 * `parse_absolute_url` trims controls and reads the scheme. For http and https it splits off user
 * info, port, path, query and fragment, then hands the host to `parse_host`. `parse_host`
 * serialises a bracketed IPv6 address through `inet_pton`. Any other host is percent-decoded and
 * mapped to ASCII with ICU's UTS #46 mapping, then checked for forbidden characters. A host whose
 * last label is numeric is reread as IPv4. Path and query are percent-encoded with slightly
 * different byte sets.
 */
#include "hub-core/net/http_client_url.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "hub-core/net/percent_coding.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::net {
namespace {

// ASCII-only tests that do not depend on the C locale, unlike `isalpha`/`isdigit`.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a request target may not carry as they are.
std::string percent_encode_target(std::string_view s, bool in_query) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Controls, space, DEL and every non-ASCII byte are always escaped, as are the double quote
    // and angle brackets. A path also escapes the backtick and braces, and a query escapes the
    // apostrophe.
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
    if (!in_query)
      encode = encode || c == '`' || c == '{' || c == '}';
    else
      encode = encode || c == '\'';
    if (encode) {
      append_percent_escape(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// One part of a WHATWG IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    // One hex-digit table serves all three bases; a digit at or past the base rejects the part.
    const int d = hex_digit_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Stops early on long inputs so `value` cannot overflow; anything this large fails the range
    // check in `parse_ipv4` anyway.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far past any valid address
  }
  return value;
}

// The dot-separated labels of a host, one empty last label dropped.
std::vector<std::string_view> host_labels(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// True when the last label is all decimal digits or "0x" followed by hex digits. "foo.0x10"
// counts, which sends it to `parse_ipv4`, where "foo" then fails.
bool ends_in_number(std::string_view host) {
  const std::vector<std::string_view> parts = host_labels(host);
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  const std::vector<std::string_view> parts = host_labels(host);
  if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
  }
  // `rest` is how many bytes the last number covers: 4 for one part, 1 for four parts.
  const std::size_t rest = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * rest)))
    return std::unexpected(std::string("invalid IPv4 address"));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Maps with nontransitional processing plus the bidi and CONTEXTJ checks into a 1024-byte buffer.
// A longer result sets a failure status and is rejected.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::unexpected(std::string("invalid international domain name"));
  std::array<char, 1024> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // The handle is closed before any result check, so every return after a successful open has
  // released it.
  uidna_close(idna);
  // Hyphen placement and label lengths do not make a URL host invalid.
  const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                           UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // Any remaining error bit, an ICU failure or an empty result makes the host invalid.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || n <= 0) {
    return std::unexpected(std::string("invalid international domain name"));
  }
  return std::string(out.data(), static_cast<std::size_t>(n));
}

// As the URL Standard writes it: lower-case hex pieces, the first longest run
// of two or more zero pieces as "::", and no dotted IPv4 tail (the system's
// writer gives "::ffff:1.2.3.4" where a browser sends "::ffff:102:304").
std::string serialize_ipv6(const in6_addr& addr) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (addr.s6_addr[2 * i] << 8) | addr.s6_addr[2 * i + 1];
  // `run_length` starts at 1, so only runs of two or more zero pieces qualify; the strict `>`
  // keeps the first of equal runs.
  std::size_t run_start = 8, run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    // For pieces 1:0:0:2:0:0:0:3 the run starts at 4 with length 3. "1:0:0:2:" then gets one ":"
    // here and skips to piece 7, giving "1:0:0:2::3". A run starting at 0 needs "::" since nothing
    // precedes it.
    if (i == run_start) {
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return std::unexpected(std::string("empty host"));
  if (raw.front() == '[') {
    if (raw.back() != ']') return std::unexpected(std::string("invalid IPv6 address"));
    const std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr addr{};
    if (::inet_pton(AF_INET6, inner.c_str(), &addr) != 1)
      return std::unexpected(std::string("invalid IPv6 address"));
    return "[" + serialize_ipv6(addr) + "]";
  }
  const std::string decoded = *percent_decode(raw);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  // The explicit length keeps the leading NUL inside the view instead of ending it there.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|%", 19);
  for (char c : *ascii) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x1F || u == 0x7F || kForbidden.find(c) != std::string_view::npos) {
      return std::unexpected(std::string("invalid domain character"));
    }
  }
  if (ascii->empty()) return std::unexpected(std::string("empty host"));
  // A name whose last label is numeric must be a valid IPv4 address, or the host is rejected.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

// The port is included only when `port` is set, and the parser leaves it unset for the scheme's
// default.
std::string ParsedUrl::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line ends anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  // A scheme is a letter followed by letters, digits, "+", "-" or "."; without a ":" right after
  // it the text is treated as relative.
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0]))
    return std::unexpected(std::string("relative URL without a base"));
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':')
    return std::unexpected(std::string("relative URL without a base"));

  ParsedUrl url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(ascii_lower(input[i]));
  // Other schemes return with only `scheme` set, leaving `host` and `target` empty for the caller
  // to refuse.
  if (!url.is_http()) return url;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first "/", "?", "#" or backslash; no tail means the target becomes
  // "/".
  const std::size_t authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" splits, so an earlier "@" belongs to the user info, which is dropped either way.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // "user:password@": an empty user with an empty password is no credential.
    const std::string_view userinfo = authority.substr(0, at);
    url.has_credentials = !userinfo.empty() && userinfo != ":";
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  const std::size_t bracket_end = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon counts as the port separator only after any closing bracket, so the colons inside an
  // IPv6 address are left alone.
  if (port_colon != std::string_view::npos &&
      (bracket_end == std::string_view::npos || port_colon > bracket_end)) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  // "host:" with nothing after the colon means no port.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return std::unexpected(std::string("invalid port number"));
    }
    const unsigned default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) url.port = static_cast<std::uint16_t>(value);
  }
  auto parsed_host = parse_host(host);
  if (!parsed_host) return std::unexpected(parsed_host.error());
  url.host = std::move(*parsed_host);

  if (const std::size_t hash = tail.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    tail = tail.substr(0, hash);
  }
  const std::size_t question = tail.find('?');
  std::string path(tail.substr(0, question));
  // Backslashes become slashes in the path only; the query keeps them and they are not escaped
  // there.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  url.target = percent_encode_target(path, false);
  if (url.target.empty() || url.target.front() != '/') url.target.insert(url.target.begin(), '/');
  if (question != std::string_view::npos)
    url.target += "?" + percent_encode_target(tail.substr(question + 1), true);
  return url;
}

bool is_loopback_host(std::string_view host) {
  // "[::1]" is the form `serialize_ipv6` gives the IPv6 loopback address.
  if (host == "localhost" || host == "[::1]") return true;
  in_addr addr{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

bool is_ip_address_host(std::string_view host) {
  // Any bracketed host counts, since `parse_host` only returns brackets around a valid IPv6
  // address.
  if (!host.empty() && host.front() == '[') return true;
  in_addr addr{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace hub_core::net
