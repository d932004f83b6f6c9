// `DynamicCertResolver`: the certificate the LAN listener's TLS server
// presents, chosen afresh on every handshake.
//
// The TLS context asks it from OpenSSL's certificate callback (see
// `attach_cert_resolver`), so it is read on io threads inside the handshake:
// a plain shared mutex guards the one installed certificate, readers share it
// and install or clear take it alone, each for a few copies. A certificate is
// served only while the clock reads before its expiry; with none to serve the
// handshake is aborted. The server name the client asks for plays no part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "hub-core/util/clock.hpp"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;
struct stack_st_X509;

namespace hub_core::cert {

// A certificate chain (leaf first) with the key that signs for it, shared by
// every handshake that serves it. Built only by `build_certified_key`.
class CertifiedKey {
 public:
  // Takes ownership of one reference of each.
  CertifiedKey(x509_st* leaf, stack_st_X509* chain, evp_pkey_st* key);
  ~CertifiedKey();
  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;

  x509_st* leaf() const { return leaf_; }
  stack_st_X509* chain() const { return chain_; }  // the certificates after the leaf
  evp_pkey_st* key() const { return key_; }

 private:
  x509_st* leaf_;
  stack_st_X509* chain_;
  evp_pkey_st* key_;
};

using CertifiedKeyHandle = std::shared_ptr<const CertifiedKey>;

class DynamicCertResolver {
 public:
  explicit DynamicCertResolver(ClockHandle clock) : clock_(std::move(clock)) {}

  // Replaces (or clears) what new handshakes are served with.
  void install_resolver_cert(CertifiedKeyHandle key, std::int64_t not_after_ms,
                             std::optional<std::string> hostname);
  void clear_resolver_cert();

  std::optional<std::int64_t> resolver_not_after() const;
  // None when nothing is installed or it was installed without a host name.
  std::optional<std::string> resolver_hostname() const;

  // The key to serve now: none when nothing is installed or it has expired.
  CertifiedKeyHandle resolve_lan_cert() const;

  // For tests only: "DynamicCertResolver { has_cert: true, not_after_ms: 1700000000000 }".
  std::string TEST_debug_text() const;

 private:
  struct Installed {
    std::optional<std::string> hostname;
    CertifiedKeyHandle key;
    std::int64_t not_after_ms = 0;
  };

  const ClockHandle clock_;
  mutable std::shared_mutex mutex_;
  std::optional<Installed> installed_;
};

// Makes every handshake on `context` ask `resolver` for its certificate
// (`SSL_CTX_set_cert_cb`); the context keeps the resolver alive.
void attach_cert_resolver(ssl_ctx_st* context, std::shared_ptr<const DynamicCertResolver> resolver);

// The certificate callback itself: 1 with the chain and key set on `ssl`, 0
// to abort the handshake.
int resolve_lan_cert_callback(ssl_st* ssl, void* resolver);

}  // namespace hub_core::cert
