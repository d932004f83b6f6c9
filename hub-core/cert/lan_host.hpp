// The LAN host name of a Hub and the cloud's hub domain it lies in. The
// cloud issues LAN certificates only for names "<hub id>.<suffix>", so a
// certificate for another name inside the domain belongs to another Hub.
#pragma once

#include <string>
#include <string_view>

namespace hub_core::cert {

// The cloud's hub host-name suffix (a DNS domain of the cloud).
inline constexpr std::string_view kHubHostSuffix = "hubs.tavro.cloud";

// The hub id without white space at either end, A-Z lower-cased, then "." and
// the suffix.
std::string lan_hostname(std::string_view hub_id);

// Whether `host` ends with "." and the suffix (byte for byte).
bool is_hub_domain_host(std::string_view host);

// Trimmed and with A-Z lower-cased; other characters unchanged.
std::string normalized_host(std::string_view host);

}  // namespace hub_core::cert
