#include "hub-core/cert/lan_certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::cert {
namespace {

constexpr std::int64_t kIssueNowS = 1'800'000'000;
constexpr std::int64_t kIssueNowMs = kIssueNowS * 1000;
constexpr std::int64_t kDaySeconds = 86400;

std::string trimmed(std::string_view text) {
  return std::string(trim_white_space(text));
}

class LanCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = generate_lan_key();
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
    public_key_ = lan_public_key_der(*key_);
  }

  testing::LeafOptions valid(std::string name) const {
    return testing::leaf_for(std::move(name), kIssueNowS - kDaySeconds, kIssueNowS + 90 * kDaySeconds);
  }
  std::string mint(const testing::LeafOptions& wanted) const { return pki_.issue(public_key_, wanted); }

  testing::TestPki pki_;
  std::optional<LanKeyPair> key_;
  std::vector<std::uint8_t> public_key_;
  const std::string expected_ = lan_hostname("Hub-1");
  const std::string other_hub_ = lan_hostname("hub-2");
  testing::TempDir dir_;
};

TEST_F(LanCertificateTest, VerificationTable) {
  auto spec_with = [&](std::function<void(testing::LeafOptions&)> change) {
    auto wanted = valid(expected_);
    change(wanted);
    return wanted;
  };
  const std::string leaf = mint(valid(expected_));
  const std::string intermediate_leaf = mint(spec_with([](auto& s) { s.from_intermediate = true; }));
  const std::string capitals = mint(valid("HUB-1." + std::string(kHubHostSuffix)));
  struct Case {
    std::string name;
    std::string certificate;
    std::optional<std::string> chain;
    std::string outcome;  // the error text, or the cert.pem text
  };
  const std::vector<Case> cases = {
      {"expected name", leaf, std::nullopt, trimmed(leaf) + "\n"},
      {"blanks around", " \n\t\n" + leaf + " \n\n", std::nullopt, trimmed(leaf) + "\n"},
      {"capitals", capitals, std::nullopt, trimmed(capitals) + "\n"},
      {"another hub", mint(valid(other_hub_)), std::nullopt, "HUB_CERT_HOSTNAME_MISMATCH"},
      {"outside the domain", mint(valid("hub-1.example.com")), std::nullopt, "HUB_CERT_HOSTNAME_MISMATCH"},
      {"two names", mint(spec_with([&](auto& s) { s.dns_names.push_back(other_hub_); })), std::nullopt,
       "HUB_CERT_HOSTNAME_MISMATCH"},
      {"name and address", mint(spec_with([](auto& s) { s.ip_addresses = {"127.0.0.1"}; })), std::nullopt,
       "HUB_CERT_HOSTNAME_MISMATCH"},
      {"no SAN", mint(spec_with([](auto& s) { s.no_san = true; })), std::nullopt,
       "HUB_CERT_HOSTNAME_MISMATCH"},
      {"SAN twice", mint(spec_with([](auto& s) { s.doubled_san = true; })), std::nullopt,
       "HUB_CERT_PARSE_FAILED:SUBJECT_ALT_NAME_REPEATED"},
      {"notAfter is now", mint(spec_with([](auto& s) { s.not_after_s = kIssueNowS; })), std::nullopt,
       "HUB_CERT_EXPIRED"},
      {"another key", pki_.issue(testing::TestPki::stranger_public_key(), valid(expected_)), std::nullopt,
       "HUB_CERT_KEY_MISMATCH"},
      {"another key and name", pki_.issue(testing::TestPki::stranger_public_key(), valid(other_hub_)),
       std::nullopt, "HUB_CERT_KEY_MISMATCH"},
      {"chain repeats the leaf", leaf, leaf, trimmed(leaf) + "\n"},
      {"blank chain", leaf, " \r\n\t ", trimmed(leaf) + "\n"},
      {"intermediate", intermediate_leaf, "\n" + pki_.intermediate_pem() + "\n",
       trimmed(intermediate_leaf) + "\n" + trimmed(pki_.intermediate_pem()) + "\n"},
      {"no certificate", "not a certificate", std::nullopt, "HUB_CERT_PARSE_FAILED:CERT_EMPTY"},
  };
  for (const auto& c : cases) {
    auto verified = verify_issued_certificate(c.certificate, c.chain, *key_, expected_, kIssueNowMs);
    const std::string got = verified ? verified->pem_text : cert_error_code(verified.error());
    EXPECT_EQ(got, c.outcome) << c.name;
    if (verified) {
      EXPECT_EQ(verified->hostname, expected_) << c.name;
      EXPECT_EQ(verified->not_after_ms, (kIssueNowS + 90 * kDaySeconds) * 1000) << c.name;
    }
  }
}

TEST_F(LanCertificateTest, ExpectedNameIsTrimmedAndLowerCased) {
  auto verified = verify_issued_certificate(mint(valid(expected_)), std::nullopt, *key_,
                                            " \tHUB-1." + std::string(kHubHostSuffix) + " ", kIssueNowMs);
  ASSERT_TRUE(verified) << cert_error_code(verified.error());
  EXPECT_EQ(verified->hostname, expected_);
}

TEST_F(LanCertificateTest, NotBeforeIsNotChecked) {
  const std::string future =
      mint(testing::leaf_for(expected_, kIssueNowS + kDaySeconds, kIssueNowS + 90 * kDaySeconds));
  auto verified = verify_issued_certificate(future, std::nullopt, *key_, expected_, kIssueNowMs);
  ASSERT_TRUE(verified) << cert_error_code(verified.error());
  auto expired = verify_issued_certificate(future, std::nullopt, *key_, expected_,
                                           (kIssueNowS + 90 * kDaySeconds) * 1000);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind, CertError::Kind::Expired);
}

TEST_F(LanCertificateTest, ChainOfTheIntermediateJoinsTheKey) {
  auto wanted = valid(expected_);
  wanted.from_intermediate = true;
  auto verified =
      verify_issued_certificate(mint(wanted), pki_.intermediate_pem(), *key_, expected_, kIssueNowMs);
  ASSERT_TRUE(verified);
  ASSERT_NE(verified->certified_key, nullptr);
  EXPECT_NE(verified->certified_key->leaf(), nullptr);
  EXPECT_EQ(sk_X509_num(verified->certified_key->chain()), 1);
}

TEST_F(LanCertificateTest, LoadingTheStoredFile) {
  const auto path = dir_.path() / "cert.pem";
  auto load = [&](const std::string& text, std::vector<std::uint8_t> key_der) {
    std::ofstream(path, std::ios::trunc) << text;
    return load_lan_certificate(path, key_der, kIssueNowMs);
  };
  const auto key_der = key_->pkcs8_der();

  auto usable = load(mint(valid("HUB-1.Example")), key_der);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUsable>(usable));
  EXPECT_EQ(std::get<LanCertificateUsable>(usable).hostname, "hub-1.example");
  EXPECT_EQ(std::get<LanCertificateUsable>(usable).not_after_ms, (kIssueNowS + 90 * kDaySeconds) * 1000);

  auto no_san_spec = valid(expected_);
  no_san_spec.no_san = true;
  auto no_san = load(mint(no_san_spec), key_der);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUsable>(no_san));
  EXPECT_EQ(std::get<LanCertificateUsable>(no_san).hostname, std::nullopt);

  auto expired = load(mint(testing::leaf_for(expected_, kIssueNowS - 9 * kDaySeconds, kIssueNowS)), key_der);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUnusable>(expired));
  const auto& unusable = std::get<LanCertificateUnusable>(expired);
  EXPECT_EQ(cert_error_code(unusable.error), "HUB_CERT_EXPIRED");
  EXPECT_EQ(unusable.not_after_ms, kIssueNowMs);
  EXPECT_EQ(unusable.hostname, expected_);

  auto stranger = load(pki_.issue(testing::TestPki::stranger_public_key(), valid(expected_)), key_der);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUnusable>(stranger));
  EXPECT_EQ(cert_error_code(std::get<LanCertificateUnusable>(stranger).error), "HUB_CERT_KEY_MISMATCH");

  auto empty = load("", key_der);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUnreadable>(empty));
  EXPECT_EQ(cert_error_code(std::get<LanCertificateUnreadable>(empty).error),
            "HUB_CERT_PARSE_FAILED:CERT_EMPTY");

  auto missing = load_lan_certificate(dir_.path() / "none.pem", key_der, kIssueNowMs);
  ASSERT_TRUE(std::holds_alternative<LanCertificateUnreadable>(missing));
  EXPECT_EQ(cert_error_code(std::get<LanCertificateUnreadable>(missing).error),
            "HUB_CERT_PARSE_FAILED:No such file or directory");
}

TEST_F(LanCertificateTest, InstallWritesTheFileBeforeServing) {
  auto clock = std::make_shared<ManualClock>(kIssueNowMs);
  DynamicCertResolver resolver(clock);
  CertStatus status(clock, std::chrono::milliseconds(kDefaultRenewWindowMs));
  auto verified =
      verify_issued_certificate(mint(valid(expected_)), std::nullopt, *key_, expected_, kIssueNowMs);
  ASSERT_TRUE(verified);

  { std::ofstream(dir_.path() / "blocker") << "x"; }
  auto refused = install_lan_certificate(dir_.path() / "blocker" / "cert.pem", resolver, status, *verified);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CertError::Kind::Store);
  EXPECT_EQ(resolver.resolver_not_after(), std::nullopt);
  EXPECT_EQ(status.cert_status_snapshot().status, CertStatusKind::None);

  const auto path = dir_.path() / "data" / "cert.pem";
  ASSERT_TRUE(install_lan_certificate(path, resolver, status, *verified));
  EXPECT_EQ(testing::read_file(path), verified->pem_text);
  EXPECT_EQ(resolver.resolver_hostname(), expected_);
  EXPECT_EQ(resolver.resolve_lan_cert(), verified->certified_key);
  const auto snap = status.cert_status_snapshot();
  EXPECT_EQ(snap.status, CertStatusKind::Issued);
  EXPECT_EQ(snap.hostname, expected_);
  auto loaded = load_lan_certificate(path, key_->pkcs8_der(), kIssueNowMs);
  EXPECT_TRUE(std::holds_alternative<LanCertificateUsable>(loaded));
}

}  // namespace
}  // namespace hub_core::cert
