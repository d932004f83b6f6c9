// Throwaway TLS identities for tests: a fresh P-256 key and a self-signed
// certificate (its own root) for the names and addresses given, and a small
// in-process certificate authority (root and intermediate) that mints leaf
// certificates for a public key the test hands in, as the cloud does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hub_core::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// Valid from an hour ago for `days`; subjectAltName lists every DNS name and
// IP address given; the first DNS name (or address) is also the common name.
TestCertificate make_self_signed_certificate(const std::vector<std::string>& dns_names,
                                             const std::vector<std::string>& ip_addresses, int days = 1);

// What a minted leaf holds. Times are Unix seconds (certificates have no
// finer grain).
struct LeafOptions {
  std::vector<std::string> dns_names{};
  std::vector<std::string> ip_addresses{};
  bool no_san = false;       // no subjectAltName extension at all
  bool doubled_san = false;  // the extension twice (a malformed certificate)
  std::int64_t not_before_s = 0;
  std::int64_t not_after_s = 0;
  bool from_intermediate = false;  // signed by the intermediate, not the root
};

class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& root_pem() const { return root_pem_; }
  const std::string& intermediate_pem() const { return intermediate_pem_; }

  // A leaf PEM for the SubjectPublicKeyInfo DER given.
  std::string issue(const std::vector<std::uint8_t>& public_key_der, const LeafOptions& wanted) const;
  // cert.pem as the hub keeps it: a leaf issued by the intermediate, then
  // the intermediate.
  std::string cert_file_pem(const std::vector<std::uint8_t>& public_key_der, LeafOptions wanted) const;
  // The SubjectPublicKeyInfo of a fresh key nobody holds.
  static std::vector<std::uint8_t> stranger_public_key();

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  std::string root_pem_;
  std::string intermediate_pem_;
};

// A leaf for one DNS name valid from `not_before_s` to `not_after_s`.
LeafOptions leaf_for(std::string dns_name, std::int64_t not_before_s, std::int64_t not_after_s);

// The cloud's JSON body for an issued LAN certificate: the leaf and, when
// given, its chain.
std::string issued_certificate_body(const std::string& leaf_pem, const std::optional<std::string>& chain_pem);

}  // namespace hub_core::testing
