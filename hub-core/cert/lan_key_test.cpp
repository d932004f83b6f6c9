#include "hub-core/cert/lan_key.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>

#include "hub-core/cert/cert_files.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cloud/secret.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::cert {
namespace {

const std::string kSuffix(kHubHostSuffix);

TEST(LanHost, NameAndDomain) {
  EXPECT_EQ(lan_hostname("  HUB-07\t"), "hub-07." + kSuffix);
  EXPECT_EQ(lan_hostname("Ḥub-Ä"), "Ḥub-Ä." + kSuffix);
  EXPECT_TRUE(is_hub_domain_host("other-hub." + kSuffix));
  EXPECT_TRUE(is_hub_domain_host(lan_hostname("x")));
  EXPECT_FALSE(is_hub_domain_host(kSuffix));
  EXPECT_FALSE(is_hub_domain_host("hub." + kSuffix + ".evil.example"));
  EXPECT_FALSE(is_hub_domain_host("hub.example.com"));
  EXPECT_FALSE(is_hub_domain_host("hubx" + kSuffix));
}

TEST(CertFiles, TemporaryNameAndMissingFolder) {
  EXPECT_EQ(cert_temp_path("/d/cert.pem"), "/d/cert.pem.tmp");
  EXPECT_EQ(cert_temp_path("/d/key.enc"), "/d/key.enc.tmp");
  EXPECT_EQ(cert_temp_path("/d/\xff\xfe"), "/d/file.tmp");
  testing::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "cert.pem";
  ASSERT_TRUE(write_file_atomic(path, "one"));
  ASSERT_TRUE(write_file_atomic(path, "two"));
  EXPECT_EQ(testing::read_file(path), "two");
  EXPECT_FALSE(std::filesystem::exists(cert_temp_path(path)));
}

class LanKeyTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  platform::KeyFileSecretSealer sealer_{dir_.path() / "seal" / "seal.key"};
  std::filesystem::path key_path_ = dir_.path() / "new" / "hub" / "key.enc";

  void write_sealed(std::string_view plain) {
    auto sealed = cloud::seal_secret(sealer_, cloud::secret_bytes_of(plain));
    ASSERT_TRUE(sealed);
    std::filesystem::create_directories(key_path_.parent_path());
    std::ofstream(key_path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
  }
};

TEST_F(LanKeyTest, CreatedOnceThenReloaded) {
  auto created = load_or_create_lan_key(sealer_, key_path_);
  ASSERT_TRUE(created) << cert_error_code(created.error());
  ASSERT_TRUE(std::filesystem::exists(key_path_));
  EXPECT_EQ((std::filesystem::status(key_path_).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto again = load_or_create_lan_key(sealer_, key_path_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pkcs8_der(), created->pkcs8_der());
  EXPECT_EQ(lan_public_key_der(*again), lan_public_key_der(*created));

  // key.enc holds exactly the sealed PEM text.
  const std::string blob = testing::read_file(key_path_);
  auto plain = cloud::unseal_secret(sealer_, cloud::secret_bytes_of(blob));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), lan_key_pem(*created));
}

TEST_F(LanKeyTest, PemLinesAreCrLfAndAtMost64) {
  auto key = generate_lan_key();
  ASSERT_TRUE(key);
  const std::string pem = lan_key_pem(*key);
  ASSERT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  ASSERT_TRUE(pem.ends_with("\r\n-----END PRIVATE KEY-----\r\n"));
  std::size_t start = 0;
  while (start < pem.size()) {
    const auto end = pem.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(pem.substr(start, end - start).find('\n'), std::string::npos);
    if (pem[start] != '-') {
      EXPECT_LE(end - start, 64u);
    }
    start = end + 2;
  }
  EXPECT_EQ(lan_public_key_der(*key).size(), 91u);  // P-256 SubjectPublicKeyInfo
}

TEST_F(LanKeyTest, UnusableFilesAreReportedAndKept) {
  std::filesystem::create_directories(key_path_.parent_path());
  { std::ofstream(key_path_) << "-----BEGIN PRIVATE KEY-----\nplain\n"; }
  auto plain = load_or_create_lan_key(sealer_, key_path_);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(cert_error_code(plain.error()).starts_with("HUB_CERT_KEY_STORE_FAILED:DPAPI_UNPROTECT_FAILED:"))
      << cert_error_code(plain.error());
  EXPECT_EQ(testing::read_file(key_path_), "-----BEGIN PRIVATE KEY-----\nplain\n");

  write_sealed("\xff\xfe not text");
  auto bytes = load_or_create_lan_key(sealer_, key_path_);
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(cert_error_code(bytes.error()).starts_with("HUB_CERT_KEY_STORE_FAILED:UTF8:"))
      << cert_error_code(bytes.error());

  write_sealed("not a key");
  auto garbage = load_sealed_key(sealer_, key_path_);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, CertError::Kind::KeyStore);
  EXPECT_TRUE(std::filesystem::exists(key_path_));

  auto missing = load_sealed_key(sealer_, dir_.path() / "none" / "key.enc");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(LanKeyTest, StoreFailureDropsTheNewKey) {
  { std::ofstream(dir_.path() / "blocker") << "x"; }
  auto stored = load_or_create_lan_key(sealer_, dir_.path() / "blocker" / "key.enc");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(cert_error_code(stored.error()).starts_with("HUB_CERT_KEY_STORE_FAILED:"));
}

TEST(HubCsr, ParsesBackWithOneNameAndAValidSignature) {
  auto key = generate_lan_key();
  ASSERT_TRUE(key);
  auto pem = build_hub_csr(*key, "  Hub-07." + kSuffix + " ");
  ASSERT_TRUE(pem) << cert_error_code(pem.error());
  EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE REQUEST-----\r\n"));
  EXPECT_TRUE(pem->ends_with("-----END CERTIFICATE REQUEST-----\r\n"));

  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_get_version(req), 0);
  const X509_NAME* subject = X509_REQ_get_subject_name(req);
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  char cn[256] = {};
  X509_NAME_get_text_by_NID(const_cast<X509_NAME*>(subject), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn), "hub-07." + kSuffix);

  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  ASSERT_EQ(sk_X509_EXTENSION_num(exts), 1);
  X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_subject_alt_name);
  EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0);
  auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))),
            "hub-07." + kSuffix);
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

  EVP_PKEY* public_key = X509_REQ_get0_pubkey(req);
  EXPECT_EQ(EVP_PKEY_eq(public_key, key->key()), 1);
  EXPECT_EQ(X509_REQ_verify(req, public_key), 1);
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_REQ_get0_signature(req, &signature, &algorithm);
  const ASN1_OBJECT* algorithm_id = nullptr;
  X509_ALGOR_get0(&algorithm_id, nullptr, nullptr, algorithm);
  EXPECT_EQ(OBJ_obj2nid(algorithm_id), NID_ecdsa_with_SHA256);
  X509_REQ_free(req);
}

TEST(HubCsr, RefusesNamesThatAreNoHostName) {
  auto key = generate_lan_key();
  ASSERT_TRUE(key);
  for (const std::string& name : std::vector<std::string>{"", "  \t", "*." + kSuffix, "a*b", "192.168.1.20",
                                                          "::1", "fe80::1", " 10.0.0.1 "}) {
    auto csr = build_hub_csr(*key, name);
    ASSERT_FALSE(csr) << name;
    EXPECT_EQ(cert_error_code(csr.error()), "HUB_CERT_CSR_GENERATION_FAILED:INVALID_HOSTNAME") << name;
  }
  auto non_ascii = build_hub_csr(*key, "hüb." + kSuffix);
  ASSERT_FALSE(non_ascii);
  EXPECT_EQ(non_ascii.error().kind, CertError::Kind::CsrGeneration);
}

}  // namespace
}  // namespace hub_core::cert
