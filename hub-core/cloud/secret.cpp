#include "hub-core/cloud/secret.hpp"

namespace hub_core::cloud {
namespace {

std::span<const std::uint8_t> label() {
  return secret_bytes_of(kSecretEntropyLabel);
}

}  // namespace

std::expected<SecretBytes, std::string> seal_secret(const platform::SecretSealer& sealer,
                                                    std::span<const std::uint8_t> plain) {
  if (!secret_size_allowed(plain.size())) return std::unexpected(std::string("SECRET_TOO_LARGE"));
  auto sealed = sealer.protect(plain, label());
  if (!sealed) return std::unexpected("DPAPI_PROTECT_FAILED:" + sealed.error());
  return std::move(*sealed);
}

std::expected<SecretBytes, std::string> unseal_secret(const platform::SecretSealer& sealer,
                                                      std::span<const std::uint8_t> sealed) {
  if (!secret_size_allowed(sealed.size())) return std::unexpected(std::string("SECRET_TOO_LARGE"));
  auto plain = sealer.unprotect(sealed, label());
  if (!plain) return std::unexpected("DPAPI_UNPROTECT_FAILED:" + plain.error());
  return std::move(*plain);
}

std::expected<SecretBytes, std::string> seal_secret(std::span<const std::uint8_t> plain) {
  return seal_secret(*platform::user_secret_sealer(), plain);
}

std::expected<SecretBytes, std::string> unseal_secret(std::span<const std::uint8_t> sealed) {
  return unseal_secret(*platform::user_secret_sealer(), sealed);
}

}  // namespace hub_core::cloud
