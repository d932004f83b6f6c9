// `CertError`: the one error value of the certificate module (key, signing
// request, certificate files, verification and the cloud client). Its text is
// what the logs, the certificate status and the listener state show, so every
// text is fixed word for word.
#pragma once

#include <cstdint>
#include <string>

namespace hub_core::cert {

struct CertError {
  enum class Kind : std::uint8_t {
    CsrInvalid,        // "HUB_CERT_CSR_INVALID"
    HostnameMismatch,  // "HUB_CERT_HOSTNAME_MISMATCH"
    RateLimited,       // "HUB_CERT_RATE_LIMITED"
    IssuanceFailed,    // "HUB_CERT_ISSUANCE_FAILED"
    NotPaired,         // "HUB_NOT_PAIRED"
    Unreachable,       // "CLOUD_UNREACHABLE"
    ResponseInvalid,   // "CLOUD_RESPONSE_INVALID"
    RequestFailed,     // "HUB_CERT_REQUEST_FAILED:{status}:{message}"
    KeyGeneration,     // "HUB_CERT_KEY_GENERATION_FAILED:{text}"
    KeyStore,          // "HUB_CERT_KEY_STORE_FAILED:{text}"
    CsrGeneration,     // "HUB_CERT_CSR_GENERATION_FAILED:{text}"
    Parse,             // "HUB_CERT_PARSE_FAILED:{text}"
    KeyMismatch,       // "HUB_CERT_KEY_MISMATCH"
    Expired,           // "HUB_CERT_EXPIRED"
    Store,             // "HUB_CERT_STORE_FAILED:{text}"
  };

  Kind kind = Kind::IssuanceFailed;
  std::uint16_t status = 0;  // RequestFailed only
  std::string text;          // the message or detail of the kinds that carry one

  static CertError of(Kind kind) { return CertError{kind, 0, {}}; }
  static CertError with_text(Kind kind, std::string text) { return CertError{kind, 0, std::move(text)}; }
  static CertError request_failed(std::uint16_t status, std::string message) {
    return CertError{Kind::RequestFailed, status, std::move(message)};
  }

  bool operator==(const CertError&) const = default;
};

// The display text ("HUB_CERT_REQUEST_FAILED:409:busy"); no blank after a colon.
std::string cert_error_code(const CertError& error);

}  // namespace hub_core::cert
