// Absolute URLs as the cloud HTTP client and the cloud origin rule read them.
//
// `parse_absolute_url` follows the WHATWG URL rules for what the hub sends to:
// the scheme lower-cased; for "http" and "https" the host lower-cased, turned
// to its ASCII (IDNA) form or read as an IPv4/IPv6 address, the port checked
// and dropped when it is the scheme's default, the path and query kept as the
// request target. Other schemes are only recognised (scheme set, no host) so
// that callers can refuse them by name. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hub_core::net {

struct ParsedUrl {
  std::string scheme;                 // lower-case, without ':'
  std::string host;                   // ASCII serialisation; IPv6 inside brackets; empty when none
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string target;                 // path and query, "/" at least; fragment dropped
  // What the request target cannot show: a non-empty user name or password
  // before "@" (both are dropped), and a "#" fragment, even an empty one.
  bool has_credentials = false;
  bool has_fragment = false;

  bool is_http() const { return scheme == "http" || scheme == "https"; }
  std::uint16_t effective_port() const { return port ? *port : (scheme == "https" ? 443 : 80); }
  // "scheme://host[:port]" with the port only when it is not the default.
  std::string origin() const;
};

// The error is the parser's message ("relative URL without a base",
// "invalid port number", "empty host", "invalid international domain name",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character").
std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

// True for "localhost", 127.0.0.0/8 and [::1]: the hosts
// a plain-text request may go to without crossing a network.
bool is_loopback_host(std::string_view host);

// True when a parsed host is an IPv4 or a bracketed IPv6 address, which TLS
// checks against the certificate's addresses and never sends as SNI.
bool is_ip_address_host(std::string_view host);

}  // namespace hub_core::net
