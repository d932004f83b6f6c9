// The LAN certificate: reading `cert.pem`, checking what the cloud issued
// against the LAN key and the Hub's host name, and putting a checked
// certificate into service (file first, then resolver and status).
//
// No state of its own; any thread. `load_lan_certificate` and
// `install_lan_certificate` touch the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_key.hpp"

namespace hub_core::cert {

using CertDer = std::vector<std::uint8_t>;

// Every "CERTIFICATE" section in text order; other sections are skipped.
std::expected<std::vector<CertDer>, CertError> parse_certificate_pem(std::string_view pem);

// The chain (leaf first) joined with the key; the key must fit the leaf.
std::expected<CertifiedKeyHandle, CertError> build_certified_key(const std::vector<CertDer>& chain,
                                                                 const std::vector<std::uint8_t>& key_der);

struct LanCertificateUnreadable {
  CertError error;
};
struct LanCertificateUnusable {
  std::int64_t not_after_ms = 0;
  std::optional<std::string> hostname;
  CertError error;
};
struct LanCertificateUsable {
  CertifiedKeyHandle certified_key;
  std::optional<std::string> hostname;  // the first dNSName, lower-cased
  std::int64_t not_after_ms = 0;
};
using LanCertificateLoad =
    std::variant<LanCertificateUnreadable, LanCertificateUnusable, LanCertificateUsable>;

LanCertificateLoad load_lan_certificate(const std::filesystem::path& path,
                                        const std::vector<std::uint8_t>& key_der, std::int64_t now_ms);

struct VerifiedCertificate {
  std::string pem_text;  // what `cert.pem` is to hold
  std::string hostname;
  CertifiedKeyHandle certified_key;
  std::int64_t not_after_ms = 0;
};

// Checks in order: parse, key, subjectAltName (exactly one dNSName, equal to
// `expected_host`, no IP entry), not expired at `now_ms`, key joins the chain.
std::expected<VerifiedCertificate, CertError> verify_issued_certificate(
    std::string_view certificate_pem, std::optional<std::string_view> chain_pem, const LanKeyPair& key,
    std::string_view expected_host, std::int64_t now_ms);

// Writes `cert.pem`, then serves the certificate and records it as installed.
// A failed write changes nothing else.
std::expected<void, CertError> install_lan_certificate(const std::filesystem::path& cert_path,
                                                       DynamicCertResolver& resolver, CertStatus& status,
                                                       const VerifiedCertificate& verified);

}  // namespace hub_core::cert
