// Small OpenSSL helpers of the certificate module: owning handles, the error
// queue as a text, DER bytes and the PEM form the hub writes. Included only
// by the module's own sources.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hub_core::cert {

using DerBytes = std::vector<std::uint8_t>;

template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

using OwnedBio = Owned<BIO, BIO_free_all>;
using OwnedX509 = Owned<X509, X509_free>;
using OwnedPkey = Owned<EVP_PKEY, EVP_PKEY_free>;

// The oldest error of this thread's OpenSSL queue as text (else `fallback`);
// the queue is emptied, so no stale error reaches a later handshake.
std::string openssl_error_text(std::string_view fallback);

// A memory BIO reading `text`.
OwnedBio read_bio(std::string_view text);

// One PEM section: base64 in lines of 64 characters, every line ended by CR LF.
std::string crlf_pem(std::string_view label, const DerBytes& der);

// The key's SubjectPublicKeyInfo DER (empty when it cannot be written).
DerBytes public_key_der(const EVP_PKEY* key);

// The certificate's notAfter as Unix milliseconds.
bool x509_not_after_ms(const X509* cert, std::int64_t& out);

}  // namespace hub_core::cert
