/*
 * Pins the display code of each of the fifteen kinds. Every kind appears once except
 * RequestFailed, which appears twice. The table checks that detail follows a colon with no blank,
 * that an empty message still leaves the trailing colon, that a zero status prints as 0, and that
 * text with an inner blank is copied as it is.
 */
#include "hub-core/cert/cert_error.hpp"

#include <gtest/gtest.h>

namespace hub_core::cert {
namespace {

TEST(CertError, EveryTextWithoutBlanksAfterColons) {
  using K = CertError::Kind;
  const std::pair<CertError, std::string> cases[] = {
      {CertError::of(K::CsrInvalid), "HUB_CERT_CSR_INVALID"},
      {CertError::of(K::HostnameMismatch), "HUB_CERT_HOSTNAME_MISMATCH"},
      {CertError::of(K::RateLimited), "HUB_CERT_RATE_LIMITED"},
      {CertError::of(K::IssuanceFailed), "HUB_CERT_ISSUANCE_FAILED"},
      {CertError::of(K::NotPaired), "HUB_NOT_PAIRED"},
      {CertError::of(K::Unreachable), "CLOUD_UNREACHABLE"},
      {CertError::of(K::ResponseInvalid), "CLOUD_RESPONSE_INVALID"},
      {CertError::request_failed(0, "CLOUD_ORIGIN_INVALID"),
       "HUB_CERT_REQUEST_FAILED:0:CLOUD_ORIGIN_INVALID"},
      {CertError::request_failed(502, ""), "HUB_CERT_REQUEST_FAILED:502:"},
      {CertError::with_text(K::KeyGeneration, "x"), "HUB_CERT_KEY_GENERATION_FAILED:x"},
      {CertError::with_text(K::KeyStore, "KEY_TASK_FAILED"), "HUB_CERT_KEY_STORE_FAILED:KEY_TASK_FAILED"},
      {CertError::with_text(K::CsrGeneration, "INVALID_HOSTNAME"),
       "HUB_CERT_CSR_GENERATION_FAILED:INVALID_HOSTNAME"},
      {CertError::with_text(K::Parse, "CERT_EMPTY"), "HUB_CERT_PARSE_FAILED:CERT_EMPTY"},
      {CertError::of(K::KeyMismatch), "HUB_CERT_KEY_MISMATCH"},
      {CertError::of(K::Expired), "HUB_CERT_EXPIRED"},
      {CertError::with_text(K::Store, "Permission denied"), "HUB_CERT_STORE_FAILED:Permission denied"},
  };
  // Each row is checked on its own, so one wrong text does not hide the others.
  for (const auto& [error, text] : cases) EXPECT_EQ(cert_error_code(error), text);
}

}  // namespace
}  // namespace hub_core::cert
