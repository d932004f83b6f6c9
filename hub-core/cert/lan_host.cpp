#include "hub-core/cert/lan_host.hpp"

#include "hub-core/util/text.hpp"

namespace hub_core::cert {

std::string normalized_host(std::string_view host) {
  return ascii_lower(trim_white_space(host));
}

std::string lan_hostname(std::string_view hub_id) {
  std::string out = normalized_host(hub_id);
  out += '.';
  out += kHubHostSuffix;
  return out;
}

bool is_hub_domain_host(std::string_view host) {
  return host.size() > kHubHostSuffix.size() && host.ends_with(kHubHostSuffix) &&
         host[host.size() - kHubHostSuffix.size() - 1] == '.';
}

}  // namespace hub_core::cert
