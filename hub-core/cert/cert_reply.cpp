/*
 * Turns a cloud refusal body into a `CertError`. The JSON "message" member, or else "error", is
 * taken as a code when it is a string. Only four exact certificate codes map to their own kinds.
 */
#include "hub-core/cert/cert_reply.hpp"

#include <optional>
#include <string>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {

namespace {
using K = CertError::Kind;
}

CertError parse_cloud_error_body(std::uint16_t status, std::string_view body) {
  std::optional<std::string> code;
  if (auto value = json::parse_json(body); value && value->is_object()) {
    const json::Object& object = value->as_object();
    const json::Value* member = object.find("message");
    // "error" is read only when "message" is absent, so
    // {"message":7,"error":"HUB_CERT_RATE_LIMITED"} yields no code and falls back to the body.
    if (member == nullptr) member = object.find("error");
    if (member != nullptr && member->is_string()) code = member->as_string();
  }
  if (code) {
    if (*code == "HUB_CERT_CSR_INVALID") return CertError::of(K::CsrInvalid);
    if (*code == "HUB_CERT_HOSTNAME_MISMATCH") return CertError::of(K::HostnameMismatch);
    if (*code == "HUB_CERT_RATE_LIMITED") return CertError::of(K::RateLimited);
    if (*code == "HUB_CERT_ISSUANCE_FAILED") return CertError::of(K::IssuanceFailed);
  }
  return CertError::request_failed(status, truncate_chars(code ? *code : body, 200));
}

}  // namespace hub_core::cert
