/*
 * Holds one installed certificate under a shared mutex and serves it to OpenSSL's certificate
 * callback on each handshake. `attach_cert_resolver` stores a heap-held shared pointer to the
 * resolver in the context's extra data and passes the same pointer as the callback's argument.
 * That extra data's free hook deletes the pointer when the context is freed. Writers swap a whole
 * `Installed` value in, while readers copy one field or the handle out.
 */
#include "hub-core/cert/cert_resolver.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <utility>

namespace hub_core::cert {

CertifiedKey::CertifiedKey(X509* leaf, STACK_OF(X509) * chain, EVP_PKEY* key)
    : leaf_(leaf), chain_(chain), key_(key) {}

// Each free releases the one reference the constructor took over; the chain's entries are freed
// one by one along with the stack.
CertifiedKey::~CertifiedKey() {
  X509_free(leaf_);
  sk_X509_pop_free(chain_, X509_free);
  EVP_PKEY_free(key_);
}

void DynamicCertResolver::install_resolver_cert(CertifiedKeyHandle key, std::int64_t not_after_ms,
                                                std::optional<std::string> hostname) {
  std::optional<Installed> next(Installed{std::move(hostname), std::move(key), not_after_ms});
  {
    std::unique_lock lock(mutex_);
    installed_.swap(next);
  }
  // The old chain is released outside the lock: handshakes wait on it.
}

void DynamicCertResolver::clear_resolver_cert() {
  // Declared before the lock, so it is destroyed after the lock is released, and the old chain is
  // freed outside the lock.
  std::optional<Installed> old;
  std::unique_lock lock(mutex_);
  installed_.swap(old);
}

std::optional<std::int64_t> DynamicCertResolver::resolver_not_after() const {
  std::shared_lock lock(mutex_);
  if (!installed_) return std::nullopt;
  return installed_->not_after_ms;
}

std::optional<std::string> DynamicCertResolver::resolver_hostname() const {
  std::shared_lock lock(mutex_);
  if (!installed_) return std::nullopt;
  return installed_->hostname;
}

CertifiedKeyHandle DynamicCertResolver::resolve_lan_cert() const {
  std::shared_lock lock(mutex_);
  // Expiry is exclusive: with not_after_ms 1000, a clock reading 999 serves the key, and a clock
  // reading 1000 gets none.
  if (!installed_ || clock_->now_ms() >= installed_->not_after_ms) return nullptr;
  return installed_->key;
}

std::string DynamicCertResolver::TEST_debug_text() const {
  std::shared_lock lock(mutex_);
  if (!installed_) return "DynamicCertResolver { has_cert: false, not_after_ms: None }";
  return fmt::format("DynamicCertResolver {{ has_cert: true, not_after_ms: {} }}", installed_->not_after_ms);
}

namespace {

using ResolverRef = std::shared_ptr<const DynamicCertResolver>;

void free_resolver_ref(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ResolverRef*>(ptr);
}

int resolver_ex_index() {
  // Allocated once on first use. The free hook runs when a context holding a value at this index
  // is freed.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_resolver_ref);
  return index;
}

}  // namespace

int resolve_lan_cert_callback(SSL* ssl, void* arg) {
  const auto* resolver = static_cast<const ResolverRef*>(arg);
  if (resolver == nullptr || !*resolver) return 0;
  const CertifiedKeyHandle key = (*resolver)->resolve_lan_cert();
  if (!key) return 0;
  // `override` 1: each handshake's SSL takes its own references.
  return SSL_use_cert_and_key(ssl, key->leaf(), key->key(), key->chain(), 1) == 1 ? 1 : 0;
}

void attach_cert_resolver(SSL_CTX* context, std::shared_ptr<const DynamicCertResolver> resolver) {
  auto* ref = new ResolverRef(std::move(resolver));
  // A second attachment replaces the first.
  if (void* old = SSL_CTX_get_ex_data(context, resolver_ex_index()); old != nullptr) {
    delete static_cast<ResolverRef*>(old);
  }
  SSL_CTX_set_ex_data(context, resolver_ex_index(), ref);
  SSL_CTX_set_cert_cb(context, resolve_lan_cert_callback, ref);
}

}  // namespace hub_core::cert
