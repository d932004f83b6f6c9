// Sealing of the secrets the hub keeps at rest: the saved Hub credential, the
// LAN private key and the device tokens of the action journal.
//
// What is stored is exactly the sealer's blob; what `unseal_secret` gives back
// is exactly the bytes that were sealed. Every call passes the same fixed
// entropy label, which is therefore part of the stored format of every sealed
// file and column and must never change. Errors are plain texts
// ("DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)") that each
// caller wraps in its own error type. Free functions without shared state:
// safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/platform/secret_sealer.hpp"

namespace hub_core::cloud {

inline constexpr std::string_view kSecretEntropyLabel = "TavroHub.SecretSeal.v01";
static_assert(kSecretEntropyLabel.size() == 23);

using SecretBytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> secret_bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Through the current user's sealer (`platform::user_secret_sealer`).
std::expected<SecretBytes, std::string> seal_secret(std::span<const std::uint8_t> plain);
std::expected<SecretBytes, std::string> unseal_secret(std::span<const std::uint8_t> sealed);

// Through a given sealer (tests keep their key file in a temp folder).
std::expected<SecretBytes, std::string> seal_secret(const platform::SecretSealer& sealer,
                                                    std::span<const std::uint8_t> plain);
std::expected<SecretBytes, std::string> unseal_secret(const platform::SecretSealer& sealer,
                                                      std::span<const std::uint8_t> sealed);

// True when `size` fits the platform's 32-bit length field.
constexpr bool secret_size_allowed(std::uint64_t size) {
  return size < (std::uint64_t{1} << 32);
}

}  // namespace hub_core::cloud
