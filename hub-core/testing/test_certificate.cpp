#include "hub-core/testing/test_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "hub-core/json/writer.hpp"

namespace hub_core::testing {
namespace {

// A named deleter: a lambda type in an alias template is a new type at every
// use for clang, so two spellings of the same Owned would not convert.
template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void add_extension_by(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

void add_extension(X509* cert, int nid, const std::string& value) {
  add_extension_by(cert, cert, nid, value);
}

}  // namespace

TestCertificate make_self_signed_certificate(const std::vector<std::string>& dns_names,
                                             const std::vector<std::string>& ip_addresses, int days) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Owned<X509, X509_free> cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400);
  X509_set_pubkey(cert.get(), key.get());

  const std::string common_name = !dns_names.empty()      ? dns_names.front()
                                  : !ip_addresses.empty() ? ip_addresses.front()
                                                          : std::string("test");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  if (!san.empty()) add_extension(cert.get(), NID_subject_alt_name, san);
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  Owned<BIO, BIO_free_all> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO, BIO_free_all> key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "certificate PEM");
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

namespace {

std::string pem_of(X509* cert) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

Owned<X509, X509_free> new_cert(std::int64_t serial, std::int64_t not_before_s, std::int64_t not_after_s) {
  Owned<X509, X509_free> cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), serial);
  check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(not_before_s)) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(not_after_s)) != nullptr,
        "validity");
  return cert;
}

void set_subject(X509* cert, const std::string& common_name) {
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
}

}  // namespace

struct TestPki::Keys {
  Owned<EVP_PKEY, EVP_PKEY_free> root_key;
  Owned<X509, X509_free> root;
  Owned<EVP_PKEY, EVP_PKEY_free> intermediate_key;
  Owned<X509, X509_free> intermediate;
};

TestPki::TestPki() : keys_(std::make_unique<Keys>()) {
  const std::int64_t now = static_cast<std::int64_t>(time(nullptr));
  // Wide validity: tests pick their own "now" on the ManualClock.
  constexpr std::int64_t kWide = 100LL * 365 * 86400;
  keys_->root_key.reset(EVP_EC_gen("P-256"));
  check(keys_->root_key != nullptr, "root key");
  keys_->root = new_cert(1, 0, now + kWide);
  set_subject(keys_->root.get(), "Test Hub Root");
  X509_set_issuer_name(keys_->root.get(), X509_get_subject_name(keys_->root.get()));
  X509_set_pubkey(keys_->root.get(), keys_->root_key.get());
  add_extension_by(keys_->root.get(), keys_->root.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension_by(keys_->root.get(), keys_->root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension_by(keys_->root.get(), keys_->root.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->root.get(), keys_->root_key.get(), EVP_sha256()) > 0, "root signature");

  keys_->intermediate_key.reset(EVP_EC_gen("P-256"));
  check(keys_->intermediate_key != nullptr, "intermediate key");
  keys_->intermediate = new_cert(2, 0, now + kWide);
  set_subject(keys_->intermediate.get(), "Test Hub Intermediate");
  X509_set_issuer_name(keys_->intermediate.get(), X509_get_subject_name(keys_->root.get()));
  X509_set_pubkey(keys_->intermediate.get(), keys_->intermediate_key.get());
  add_extension_by(keys_->intermediate.get(), keys_->root.get(), NID_basic_constraints,
                   "critical,CA:TRUE,pathlen:0");
  add_extension_by(keys_->intermediate.get(), keys_->root.get(), NID_key_usage,
                   "critical,keyCertSign,cRLSign");
  check(X509_sign(keys_->intermediate.get(), keys_->root_key.get(), EVP_sha256()) > 0,
        "intermediate signature");

  root_pem_ = pem_of(keys_->root.get());
  intermediate_pem_ = pem_of(keys_->intermediate.get());
}

TestPki::~TestPki() = default;

std::string TestPki::issue(const std::vector<std::uint8_t>& public_key_der, const LeafOptions& wanted) const {
  const unsigned char* p = public_key_der.data();
  Owned<EVP_PKEY, EVP_PKEY_free> subject_key(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key_der.size())));
  check(subject_key != nullptr, "subject public key");
  static std::atomic<std::int64_t> serial{100};
  auto cert = new_cert(++serial, wanted.not_before_s, wanted.not_after_s);
  set_subject(cert.get(), wanted.dns_names.empty() ? std::string("leaf") : wanted.dns_names.front());
  X509* issuer = wanted.from_intermediate ? keys_->intermediate.get() : keys_->root.get();
  EVP_PKEY* issuer_key = wanted.from_intermediate ? keys_->intermediate_key.get() : keys_->root_key.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  X509_set_pubkey(cert.get(), subject_key.get());
  add_extension_by(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension_by(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  std::string san;
  for (const auto& dns : wanted.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  for (const auto& ip : wanted.ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!wanted.no_san && !san.empty()) {
    add_extension_by(cert.get(), issuer, NID_subject_alt_name, san);
    if (wanted.doubled_san) add_extension_by(cert.get(), issuer, NID_subject_alt_name, san);
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "leaf signature");
  return pem_of(cert.get());
}

std::vector<std::uint8_t> TestPki::stranger_public_key() {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "stranger key");
  unsigned char* data = nullptr;
  const int n = i2d_PUBKEY(key.get(), &data);
  check(n > 0, "stranger key DER");
  std::vector<std::uint8_t> out(data, data + n);
  OPENSSL_free(data);
  return out;
}

std::string TestPki::cert_file_pem(const std::vector<std::uint8_t>& public_key_der,
                                   LeafOptions wanted) const {
  wanted.from_intermediate = true;
  return issue(public_key_der, wanted) + intermediate_pem();
}

LeafOptions leaf_for(std::string dns_name, std::int64_t not_before_s, std::int64_t not_after_s) {
  LeafOptions wanted;
  wanted.dns_names.push_back(std::move(dns_name));
  wanted.not_before_s = not_before_s;
  wanted.not_after_s = not_after_s;
  return wanted;
}

std::string issued_certificate_body(const std::string& leaf_pem,
                                    const std::optional<std::string>& chain_pem) {
  std::string body;
  json::ObjectWriter writer(body);
  writer.key("status");
  json::write_json_string(body, "issued");
  writer.key("certificatePem");
  json::write_json_string(body, leaf_pem);
  if (chain_pem) {
    writer.key("chainPem");
    json::write_json_string(body, *chain_pem);
  }
  writer.close();
  return body;
}

}  // namespace hub_core::testing
