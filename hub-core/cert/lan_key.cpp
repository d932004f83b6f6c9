#include "hub-core/cert/lan_key.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <system_error>
#include <utility>

#include "hub-core/cert/cert_files.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/openssl_util.hpp"
#include "hub-core/cloud/secret.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {

namespace {

using K = CertError::Kind;

std::expected<DerBytes, std::string> pkcs8_of(EVP_PKEY* key) {
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
  if (!info) return std::unexpected(openssl_error_text("PKCS8_ENCODE"));
  unsigned char* data = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &data);
  if (n <= 0) return std::unexpected(openssl_error_text("PKCS8_ENCODE"));
  DerBytes out(data, data + n);
  OPENSSL_clear_free(data, static_cast<std::size_t>(n));
  return out;
}

std::expected<LanKeyPair, std::string> key_pair_of(EVP_PKEY* key) {
  auto der = pkcs8_of(key);
  if (!der) {
    EVP_PKEY_free(key);
    return std::unexpected(std::move(der.error()));
  }
  return LanKeyPair(key, std::move(*der));
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The stack only lends its entries: each is owned elsewhere.
void free_extension_list(STACK_OF(X509_EXTENSION) * list) {
  sk_X509_EXTENSION_free(list);
}

int no_passphrase(char*, int, int, void*) {
  return 0;
}

CertError csr_error(std::string text) {
  return CertError::with_text(K::CsrGeneration, std::move(text));
}

}  // namespace

LanKeyPair::LanKeyPair(EVP_PKEY* key, std::vector<std::uint8_t> pkcs8_der)
    : key_(key, EVP_PKEY_free), pkcs8_der_(std::move(pkcs8_der)) {}

std::expected<LanKeyPair, CertError> generate_lan_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr)
    return std::unexpected(CertError::with_text(K::KeyGeneration, openssl_error_text("EC_GEN")));
  auto pair = key_pair_of(key);
  if (!pair) return std::unexpected(CertError::with_text(K::KeyGeneration, std::move(pair.error())));
  return std::move(*pair);
}

std::string lan_key_pem(const LanKeyPair& key) {
  return crlf_pem("PRIVATE KEY", key.pkcs8_der());
}

std::expected<void, CertError> store_sealed_key(const platform::SecretSealer& sealer, const LanKeyPair& key,
                                                const std::filesystem::path& path) {
  std::string pem = lan_key_pem(key);
  auto sealed = cloud::seal_secret(sealer, cloud::secret_bytes_of(pem));
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!sealed) return std::unexpected(CertError::with_text(K::KeyStore, std::move(sealed.error())));
  const std::string_view blob(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (auto written = write_file_atomic(path, blob); !written) {
    return std::unexpected(CertError::with_text(K::KeyStore, std::move(written.error())));
  }
  return {};
}

std::expected<std::optional<LanKeyPair>, CertError> load_sealed_key(const platform::SecretSealer& sealer,
                                                                    const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<LanKeyPair>();
    return std::unexpected(CertError::with_text(K::KeyStore, bytes.error().message()));
  }
  auto plain = cloud::unseal_secret(sealer, cloud::secret_bytes_of(*bytes));
  if (!plain) return std::unexpected(CertError::with_text(K::KeyStore, std::move(plain.error())));
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  std::expected<std::optional<LanKeyPair>, CertError> result;
  if (!is_valid_utf8(text)) {
    result = std::unexpected(CertError::with_text(K::KeyStore, "UTF8:invalid UTF-8 in the unsealed key"));
  } else {
    auto bio = read_bio(text);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
    if (key == nullptr) {
      result = std::unexpected(CertError::with_text(K::KeyStore, openssl_error_text("NO_PRIVATE_KEY")));
    } else if (auto pair = key_pair_of(key); !pair) {
      result = std::unexpected(CertError::with_text(K::KeyStore, std::move(pair.error())));
    } else {
      result = std::optional<LanKeyPair>(std::move(*pair));
    }
  }
  OPENSSL_cleanse(plain->data(), plain->size());
  return result;
}

std::expected<LanKeyPair, CertError> load_or_create_lan_key(const platform::SecretSealer& sealer,
                                                            const std::filesystem::path& path) {
  auto loaded = load_sealed_key(sealer, path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (*loaded) return std::move(**loaded);
  auto created = generate_lan_key();
  if (!created) return created;
  if (auto stored = store_sealed_key(sealer, *created, path); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return created;
}

std::expected<std::optional<LanKeyPair>, CertError> load_sealed_key(const std::filesystem::path& path) {
  return load_sealed_key(*platform::user_secret_sealer(), path);
}

std::expected<LanKeyPair, CertError> load_or_create_lan_key(const std::filesystem::path& path) {
  return load_or_create_lan_key(*platform::user_secret_sealer(), path);
}

std::vector<std::uint8_t> lan_public_key_der(const LanKeyPair& key) {
  return public_key_der(key.key());
}

std::expected<std::string, CertError> build_hub_csr(const LanKeyPair& key, std::string_view hostname) {
  const std::string host = normalized_host(hostname);
  if (host.empty() || host.find('*') != std::string::npos || is_ip_literal(host)) {
    return std::unexpected(csr_error("INVALID_HOSTNAME"));
  }
  for (const char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
      return std::unexpected(csr_error("DNS_NAME_NOT_ASCII"));
  }

  Owned<X509_REQ, X509_REQ_free> req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), 0) != 1)
    return std::unexpected(csr_error(openssl_error_text("REQ_NEW")));
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(host.data()),
                                 static_cast<int>(host.size()), -1, 0) != 1 ||
      X509_REQ_set_pubkey(req.get(), key.key()) != 1) {
    return std::unexpected(csr_error(openssl_error_text("REQ_SUBJECT")));
  }

  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* dns = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (!names || dns == nullptr || text == nullptr ||
      ASN1_STRING_set(text, host.data(), static_cast<int>(host.size())) != 1) {
    GENERAL_NAME_free(dns);
    ASN1_IA5STRING_free(text);
    return std::unexpected(csr_error(openssl_error_text("REQ_SAN")));
  }
  GENERAL_NAME_set0_value(dns, GEN_DNS, text);
  sk_GENERAL_NAME_push(names.get(), dns);
  Owned<X509_EXTENSION, X509_EXTENSION_free> san(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
  Owned<STACK_OF(X509_EXTENSION), free_extension_list> exts(sk_X509_EXTENSION_new_null());
  if (!san || !exts || sk_X509_EXTENSION_push(exts.get(), san.get()) <= 0 ||
      X509_REQ_add_extensions(req.get(), exts.get()) != 1) {
    return std::unexpected(csr_error(openssl_error_text("REQ_EXTENSIONS")));
  }
  if (X509_REQ_sign(req.get(), key.key(), EVP_sha256()) <= 0) {
    return std::unexpected(csr_error(openssl_error_text("REQ_SIGN")));
  }

  unsigned char* data = nullptr;
  const int n = i2d_X509_REQ(req.get(), &data);
  if (n <= 0) return std::unexpected(csr_error(openssl_error_text("REQ_ENCODE")));
  const DerBytes der(data, data + n);
  OPENSSL_free(data);
  return crlf_pem("CERTIFICATE REQUEST", der);
}

}  // namespace hub_core::cert
