#include "hub-core/cert/openssl_util.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <array>

#include "hub-core/util/base64.hpp"

namespace hub_core::cert {

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return std::string(buffer.data());
}

OwnedBio read_bio(std::string_view text) {
  return OwnedBio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string crlf_pem(std::string_view label, const DerBytes& der) {
  const std::string body = encode_base64(der);
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2 * label.size() + 40);
  out.append("-----BEGIN ").append(label).append("-----\r\n");
  for (std::size_t i = 0; i < body.size(); i += 64) out.append(body, i, 64).append("\r\n");
  out.append("-----END ").append(label).append("-----\r\n");
  return out;
}

DerBytes public_key_der(const EVP_PKEY* key) {
  unsigned char* data = nullptr;
  const int n = key == nullptr ? 0 : i2d_PUBKEY(key, &data);
  if (n <= 0) {
    ERR_clear_error();
    return {};
  }
  DerBytes out(data, data + n);
  OPENSSL_free(data);
  return out;
}

bool x509_not_after_ms(const X509* cert, std::int64_t& out) {
  const ASN1_TIME* not_after = X509_get0_notAfter(cert);
  int days = 0;
  int seconds = 0;
  Owned<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
  if (not_after == nullptr || !epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), not_after) != 1) {
    return false;
  }
  out = (static_cast<std::int64_t>(days) * 86400 + seconds) * 1000;
  return true;
}

}  // namespace hub_core::cert
