// libFuzzer target for the reader of the numeric socket addresses in the
// bridge's file of verified hubs. Whatever it accepts must be exactly a
// dotted IPv4 address or a bracketed IPv6 address without a zone, a colon and
// the port's digits; the address written back must read to the same endpoint.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/lan/server/lan_listen_state.hpp"
#include "hub-core/net/endpoint_text.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

bool all_of(std::string_view text, bool (*wanted)(char)) {
  for (const char c : text) {
    if (!wanted(c)) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_v6_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto addr = lan::parse_socket_addr(text);
  if (!addr) return 0;

  const std::size_t colon = text.rfind(':');
  check(colon != std::string_view::npos);
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  check(!port.empty() && port.size() <= 5 && all_of(port, is_digit));
  check(std::stoul(std::string(port)) == addr->port());
  if (addr->address().is_v4()) {
    // Dotted decimal reads only in its one form.
    check(host == addr->address().to_string());
  } else {
    check(host.size() > 2 && host.front() == '[' && host.back() == ']');
    check(all_of(host.substr(1, host.size() - 2), is_v6_char));
    check(addr->address().to_v6().scope_id() == 0);
  }
  check(lan::parse_socket_addr(net::endpoint_text(*addr)) == addr);
  return 0;
}
