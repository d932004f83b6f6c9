// The readers of addresses and query texts: absolute URLs (the cloud address),
// allowed origins, printer addresses, and the form pairs of a query string.
// Besides never crashing, a normalised form must read back to itself and
// decoded pairs must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/net/form_pairs.hpp"
#include "hub-core/net/http_client_url.hpp"
#include "hub-core/print/transport.hpp"
#include "hub-core/server/hub_config.hpp"
#include "hub-core/server/print_job_list.hpp"
#include "hub-core/server/print_job_submission.hpp"
#include "hub-core/util/text.hpp"

using namespace hub_core;
using tavro_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto url = net::parse_absolute_url(text)) {
    (void)net::is_loopback_host(url->host);
    (void)net::is_ip_address_host(url->host);
    if (url->is_http()) {
      check(!url->host.empty() && url->target.starts_with('/'));
      auto again = net::parse_absolute_url(url->origin());
      check(again && again->origin() == url->origin());
    }
  } else {
    check(!url.error().empty());
  }

  // The guard compares origins byte for byte, so a normalised origin must be a fixed point.
  if (auto origin = server::normalize_allowed_origin(text)) {
    auto again = server::normalize_allowed_origin(*origin);
    check(again && *again == *origin);
  }

  for (auto policy : {print::AddressPolicy::PrivateLan, print::AddressPolicy::Unrestricted}) {
    if (auto address = print::parse_printer_address(text, policy)) {
      check(!address->host.empty());
    } else {
      check(!address.error().message.empty());
    }
  }
  (void)server::printer_host_allowed(text);

  for (const auto& [name, value] : net::form_pairs(text)) {
    // A replacement character is three bytes, at most one per input byte.
    check(name.size() + value.size() <= 3 * text.size());
    check(is_valid_utf8(name) && is_valid_utf8(value));
  }
  (void)server::parse_job_list_query(text);
  return 0;
}
