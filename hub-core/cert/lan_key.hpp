// The LAN private key and the signing request the hub sends the cloud.
//
// The key is ECDSA on P-256, kept sealed in `key.enc` (the sealed bytes of
// its PKCS #8 PEM text). A `key.enc` that exists but cannot be used is
// reported on every attempt and never replaced: only a missing file makes a
// new key. Blocking file and crypto work: call from the blocking pool. No
// shared state; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/cert/cert_error.hpp"
#include "hub-core/platform/secret_sealer.hpp"

struct evp_pkey_st;

namespace hub_core::cert {

class LanKeyPair {
 public:
  // Takes ownership of one reference of `key`.
  LanKeyPair(evp_pkey_st* key, std::vector<std::uint8_t> pkcs8_der);

  evp_pkey_st* key() const { return key_.get(); }
  const std::vector<std::uint8_t>& pkcs8_der() const { return pkcs8_der_; }

 private:
  std::shared_ptr<evp_pkey_st> key_;
  std::vector<std::uint8_t> pkcs8_der_;
};

std::expected<LanKeyPair, CertError> generate_lan_key();

// The PKCS #8 PEM text ("PRIVATE KEY", 64-character lines, CR LF).
std::string lan_key_pem(const LanKeyPair& key);

// Seals the PEM text and replaces `path` with the blob.
std::expected<void, CertError> store_sealed_key(const platform::SecretSealer& sealer, const LanKeyPair& key,
                                                const std::filesystem::path& path);
// None when `path` does not exist.
std::expected<std::optional<LanKeyPair>, CertError> load_sealed_key(const platform::SecretSealer& sealer,
                                                                    const std::filesystem::path& path);
std::expected<LanKeyPair, CertError> load_or_create_lan_key(const platform::SecretSealer& sealer,
                                                            const std::filesystem::path& path);

// Through the current user's sealer.
std::expected<std::optional<LanKeyPair>, CertError> load_sealed_key(const std::filesystem::path& path);
std::expected<LanKeyPair, CertError> load_or_create_lan_key(const std::filesystem::path& path);

// The SubjectPublicKeyInfo DER; empty when it cannot be written.
std::vector<std::uint8_t> lan_public_key_der(const LanKeyPair& key);

// A PKCS #10 request for `hostname` (trimmed, lower-cased): commonName and one
// subjectAltName dNSName, signed ECDSA-SHA256, as PEM with CR LF. Empty, "*",
// and IP address literals are refused with "INVALID_HOSTNAME".
std::expected<std::string, CertError> build_hub_csr(const LanKeyPair& key, std::string_view hostname);

}  // namespace hub_core::cert
