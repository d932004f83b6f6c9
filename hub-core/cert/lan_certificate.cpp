/*
 * Turns PEM text into DER certificate blobs and uses OpenSSL to decode the leaf, read its
 * subjectAltName and join the chain with a private key. It does this for two sources: a stored
 * certificate file, which `load_lan_certificate` sorts into one of three outcomes, and a newly
 * issued certificate, which `verify_issued_certificate` checks against the LAN key pair, the
 * expected host and the expiry time. A `VerifiedCertificate` holds everything
 * `install_lan_certificate` needs, so the verify step comes before install. Nothing is kept
 * between calls; each call builds and frees its own OpenSSL objects.
 */
#include "hub-core/cert/lan_certificate.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <utility>

#include "hub-core/cert/cert_files.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/openssl_util.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {

namespace {

using K = CertError::Kind;
using OwnedNames = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

CertError parse_error(std::string text) {
  return CertError::with_text(K::Parse, std::move(text));
}

// Pops and frees each certificate before freeing the stack itself, so an `OwnedX509List` owns both
// the stack and every certificate pushed onto it.
void free_x509_list(STACK_OF(X509) * list) {
  sk_X509_pop_free(list, X509_free);
}
using OwnedX509List = Owned<STACK_OF(X509), free_x509_list>;

// Decodes only the first DER structure in the blob, and any bytes after it are ignored. The error
// text carries the OpenSSL reason, tagged `X509_DECODE`.
std::expected<OwnedX509, CertError> x509_of(const CertDer& der) {
  const unsigned char* p = der.data();
  OwnedX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(parse_error(openssl_error_text("X509_DECODE")));
  return cert;
}

// Copies using the stored length rather than a terminator, so embedded NUL bytes are kept as they
// are.
std::string ia5_text(const ASN1_IA5STRING* text) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                     static_cast<std::size_t>(ASN1_STRING_length(text)));
}

// The subjectAltName extension: none when absent; an error when it occurs
// twice or does not decode.
std::expected<OwnedNames, std::string> subject_alt_names(const X509* cert) {
  // `X509_get_ext_d2i` reports through `critical`: -1 means the extension is absent, -2 means it
  // is repeated, and any other value means it failed to decode. The error queue is cleared first,
  // so the error text belongs to this call.
  int critical = 0;
  ERR_clear_error();
  OwnedNames names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &critical, nullptr)));
  if (names) return names;
  if (critical == -1) return OwnedNames();
  if (critical == -2) return std::unexpected(std::string("SUBJECT_ALT_NAME_REPEATED"));
  return std::unexpected(openssl_error_text("SUBJECT_ALT_NAME_INVALID"));
}

// An absent or broken subjectAltName gives nullopt, the same as having no dNSName. Entries that
// are not DNS names are skipped, and only the first DNS name is returned.
std::optional<std::string> first_dns_name(const X509* cert) {
  auto names = subject_alt_names(cert);
  if (!names || !*names) return std::nullopt;
  for (int i = 0; i < sk_GENERAL_NAME_num(names->get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names->get(), i);
    if (name->type == GEN_DNS) return ascii_lower(ia5_text(name->d.dNSName));
  }
  return std::nullopt;
}

}  // namespace

// Empty text, or text with no PEM sections, gives an empty vector rather than an error, so callers
// check for emptiness themselves.
std::expected<std::vector<CertDer>, CertError> parse_certificate_pem(std::string_view pem) {
  std::vector<CertDer> out;
  auto bio = read_bio(pem);
  if (!bio) return std::unexpected(parse_error(openssl_error_text("PEM_BUFFER")));
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // A read failure whose last queued error is PEM "no start line" means no sections remain. Any
    // other failure, such as bad base64 inside a section, rejects the whole text.
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      const unsigned long last = ERR_peek_last_error();
      if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;
      }
      return std::unexpected(parse_error(openssl_error_text("PEM_INVALID")));
    }
    // Certificate bytes are copied into the vector before the buffers are freed. Sections of other
    // types are also freed.
    if (std::string_view(name) == "CERTIFICATE") out.emplace_back(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  return out;
}

std::expected<CertifiedKeyHandle, CertError> build_certified_key(const std::vector<CertDer>& chain,
                                                                 const std::vector<std::uint8_t>& key_der) {
  if (chain.empty()) return std::unexpected(parse_error("CERT_EMPTY"));
  auto leaf = x509_of(chain.front());
  if (!leaf) return std::unexpected(std::move(leaf.error()));
  OwnedX509List rest(sk_X509_new_null());
  if (!rest) return std::unexpected(parse_error(openssl_error_text("X509_STACK")));
  for (std::size_t i = 1; i < chain.size(); ++i) {
    auto cert = x509_of(chain[i]);
    if (!cert) return std::unexpected(std::move(cert.error()));
    // If the push fails, the certificate is still owned by `cert` and is freed there. It is
    // released only after the stack has taken it, so it is never freed twice.
    if (sk_X509_push(rest.get(), cert->get()) <= 0)
      return std::unexpected(parse_error(openssl_error_text("X509_STACK")));
    (void)cert->release();
  }
  const unsigned char* p = key_der.data();
  // The key type is detected from the DER. A key that fails to parse and a key that does not fit
  // the leaf both become `KeyMismatch`, and their error queue is discarded.
  OwnedPkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_der.size())));
  if (!key || X509_check_private_key(leaf->get(), key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(CertError::of(K::KeyMismatch));
  }
  // Ownership of the leaf, the stack and the key passes to `CertifiedKey`.
  return std::make_shared<const CertifiedKey>(leaf->release(), rest.release(), key.release());
}

LanCertificateLoad load_lan_certificate(const std::filesystem::path& path,
                                        const std::vector<std::uint8_t>& key_der, std::int64_t now_ms) {
  auto text = read_whole_file(path);
  if (!text) return LanCertificateUnreadable{parse_error(text.error().message())};
  auto chain = parse_certificate_pem(*text);
  if (!chain) return LanCertificateUnreadable{std::move(chain.error())};
  if (chain->empty()) return LanCertificateUnreadable{parse_error("CERT_EMPTY")};
  auto leaf = x509_of(chain->front());
  if (!leaf) return LanCertificateUnreadable{std::move(leaf.error())};

  std::int64_t not_after_ms = 0;
  if (!x509_not_after_ms(leaf->get(), not_after_ms)) {
    return LanCertificateUnreadable{parse_error(openssl_error_text("NOT_AFTER_INVALID"))};
  }
  std::optional<std::string> hostname = first_dns_name(leaf->get());
  // The expiry check is inclusive. For example, with notAfter at 1000 and `now_ms` at 1000 the
  // result is Unusable/Expired. Unusable results still report notAfter and the hostname.
  if (now_ms >= not_after_ms) {
    return LanCertificateUnusable{not_after_ms, std::move(hostname), CertError::of(K::Expired)};
  }
  auto key = build_certified_key(*chain, key_der);
  if (!key) return LanCertificateUnusable{not_after_ms, std::move(hostname), std::move(key.error())};
  return LanCertificateUsable{std::move(*key), std::move(hostname), not_after_ms};
}

std::expected<VerifiedCertificate, CertError> verify_issued_certificate(
    std::string_view certificate_pem, std::optional<std::string_view> chain_pem, const LanKeyPair& key,
    std::string_view expected_host, std::int64_t now_ms) {
  const std::string expected = normalized_host(expected_host);
  auto certs = parse_certificate_pem(certificate_pem);
  if (!certs) return std::unexpected(std::move(certs.error()));
  if (certs->empty()) return std::unexpected(parse_error("CERT_EMPTY"));
  // `file_text` starts as the trimmed certificate text followed by one newline.
  std::string file_text(trim_white_space(certificate_pem));
  file_text += '\n';

  if (chain_pem) {
    const std::string_view chain_text = trim_white_space(*chain_pem);
    if (!chain_text.empty()) {
      auto chain = parse_certificate_pem(chain_text);
      if (!chain) return std::unexpected(std::move(chain.error()));
      const CertDer leaf_der = certs->front();
      bool appended = false;
      for (auto& der : *chain) {
        // Copies of the leaf in the chain are skipped, so the leaf is not pushed twice. A chain
        // holding only the leaf leaves both `certs` and `file_text` unchanged.
        if (der == leaf_der) continue;
        certs->push_back(std::move(der));
        appended = true;
      }
      if (appended) file_text.append(chain_text).append("\n");
    }
  }

  auto leaf = x509_of(certs->front());
  if (!leaf) return std::unexpected(std::move(leaf.error()));
  const DerBytes lan_key = lan_public_key_der(key);
  // The DER forms of the public keys are compared. An empty LAN key fails here instead of matching
  // an empty encoding.
  if (lan_key.empty() || public_key_der(X509_get0_pubkey(leaf->get())) != lan_key)
    return std::unexpected(CertError::of(K::KeyMismatch));

  auto names = subject_alt_names(leaf->get());
  if (!names) return std::unexpected(parse_error(std::move(names.error())));
  // A missing subjectAltName counts as a host mismatch, while a repeated or undecodable one is a
  // parse error.
  if (!*names) return std::unexpected(CertError::of(K::HostnameMismatch));
  std::vector<std::string> dns_names;
  for (int i = 0; i < sk_GENERAL_NAME_num(names->get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names->get(), i);
    // Any IP address entry rejects the certificate at once. Other entry types, such as email, are
    // ignored.
    if (name->type == GEN_IPADD) return std::unexpected(CertError::of(K::HostnameMismatch));
    if (name->type == GEN_DNS) dns_names.push_back(ascii_lower(ia5_text(name->d.dNSName)));
  }
  // For example, the names "hub.local" and "alt.local" give a size of 2 and are rejected even when
  // one of them equals `expected`.
  if (dns_names.size() != 1 || dns_names.front() != expected) {
    return std::unexpected(CertError::of(K::HostnameMismatch));
  }

  std::int64_t not_after_ms = 0;
  if (!x509_not_after_ms(leaf->get(), not_after_ms)) {
    return std::unexpected(parse_error(openssl_error_text("NOT_AFTER_INVALID")));
  }
  if (now_ms >= not_after_ms) return std::unexpected(CertError::of(K::Expired));

  auto certified = build_certified_key(*certs, key.pkcs8_der());
  if (!certified) return std::unexpected(std::move(certified.error()));
  // The recorded hostname is the normalized expected host, which has just been shown equal to the
  // lower-cased DNS name.
  return VerifiedCertificate{std::move(file_text), expected, std::move(*certified), not_after_ms};
}

std::expected<void, CertError> install_lan_certificate(const std::filesystem::path& cert_path,
                                                       DynamicCertResolver& resolver, CertStatus& status,
                                                       const VerifiedCertificate& verified) {
  // The file is written before the resolver and status are touched, so the file on disk is never
  // behind what the resolver serves.
  if (auto written = write_file_atomic(cert_path, verified.pem_text); !written) {
    return std::unexpected(CertError::with_text(K::Store, std::move(written.error())));
  }
  resolver.install_resolver_cert(verified.certified_key, verified.not_after_ms, verified.hostname);
  status.set_cert_installed(verified.hostname, verified.not_after_ms);
  return {};
}

}  // namespace hub_core::cert
