/*
 * Maps each `CertError` kind to its fixed display code. Kinds that carry detail append their text
 * after a colon, with no blank. RequestFailed also puts its status first: status 409 with "busy"
 * gives "HUB_CERT_REQUEST_FAILED:409:busy".
 */
#include "hub-core/cert/cert_error.hpp"

#include <fmt/format.h>

namespace hub_core::cert {

std::string cert_error_code(const CertError& error) {
  using K = CertError::Kind;
  switch (error.kind) {
    case K::CsrInvalid: return "HUB_CERT_CSR_INVALID";
    case K::HostnameMismatch: return "HUB_CERT_HOSTNAME_MISMATCH";
    case K::RateLimited: return "HUB_CERT_RATE_LIMITED";
    case K::IssuanceFailed: return "HUB_CERT_ISSUANCE_FAILED";
    case K::NotPaired: return "HUB_NOT_PAIRED";
    case K::Unreachable: return "CLOUD_UNREACHABLE";
    case K::ResponseInvalid: return "CLOUD_RESPONSE_INVALID";
    case K::RequestFailed: return fmt::format("HUB_CERT_REQUEST_FAILED:{}:{}", error.status, error.text);
    case K::KeyGeneration: return "HUB_CERT_KEY_GENERATION_FAILED:" + error.text;
    case K::KeyStore: return "HUB_CERT_KEY_STORE_FAILED:" + error.text;
    case K::CsrGeneration: return "HUB_CERT_CSR_GENERATION_FAILED:" + error.text;
    case K::Parse: return "HUB_CERT_PARSE_FAILED:" + error.text;
    case K::KeyMismatch: return "HUB_CERT_KEY_MISMATCH";
    case K::Expired: return "HUB_CERT_EXPIRED";
    case K::Store: return "HUB_CERT_STORE_FAILED:" + error.text;
  }
  // Reached only by a value outside the listed kinds, such as a cast integer; the switch itself
  // names all fifteen.
  return "HUB_CERT_ISSUANCE_FAILED";
}

}  // namespace hub_core::cert
