// Throwaway TLS identities for tests: a fresh P-256 key and a self-signed
// certificate (its own root) for the names and addresses given.
#pragma once

#include <string>
#include <vector>

namespace hub_core::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// Valid from an hour ago for `days`; subjectAltName lists every DNS name and
// IP address given; the first DNS name (or address) is also the common name.
TestCertificate make_self_signed_certificate(const std::vector<std::string>& dns_names,
                                             const std::vector<std::string>& ip_addresses, int days = 1);

}  // namespace hub_core::testing
