// Sealing of secrets at rest for the current user, in place of the desktop
// platform's data protection.
//
// A sealer turns plain bytes into a blob that only the same user (the same key
// file) and the same entropy label can turn back. The Linux sealer keeps one
// random 32-byte key per user in a file of mode 0600 outside the hub data
// folder, so that a copied data folder is useless without it, and seals with
// AES-256-GCM using the entropy label as associated data. Errors are the
// platform's detail texts: a message and a result code in parentheses
// ("The data is invalid. (0x8007000D)").
//
// Sealers hold no state that calls share apart from the key, which is read or
// created once under a lock: any thread may call them at any time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hub_core::platform {

using SealedBytes = std::vector<std::uint8_t>;

class SecretSealer {
 public:
  virtual ~SecretSealer() = default;
  virtual std::expected<SealedBytes, std::string> protect(std::span<const std::uint8_t> plain,
                                                          std::span<const std::uint8_t> entropy) const = 0;
  virtual std::expected<SealedBytes, std::string> unprotect(std::span<const std::uint8_t> blob,
                                                            std::span<const std::uint8_t> entropy) const = 0;
};

// AES-256-GCM with the key kept in `key_file`. The key file and its folder are
// created on first use (folder 0700, file 0600); when two processes race, both
// end up with the key that was linked into place first. A key file of the
// wrong size is renamed to "seal.key.damaged.{unix ms}" (with a WARN naming
// both) and a new key takes its place: what it sealed was lost already.
class KeyFileSecretSealer final : public SecretSealer {
 public:
  explicit KeyFileSecretSealer(std::filesystem::path key_file);

  std::expected<SealedBytes, std::string> protect(std::span<const std::uint8_t> plain,
                                                  std::span<const std::uint8_t> entropy) const override;
  std::expected<SealedBytes, std::string> unprotect(std::span<const std::uint8_t> blob,
                                                    std::span<const std::uint8_t> entropy) const override;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  using Key = std::array<std::uint8_t, 32>;
  std::expected<Key, std::string> key() const;

  std::filesystem::path key_file_;
  mutable std::mutex mutex_;
  mutable std::optional<Key> key_;
};

// The current user's key file: $XDG_DATA_HOME (else ~/.local/share) joined
// with "tavro-hub-seal/seal.key"; an empty path when no home folder is known.
std::filesystem::path default_secret_key_file();

// The current user's sealer over `default_secret_key_file`, made once.
std::shared_ptr<const SecretSealer> user_secret_sealer();

}  // namespace hub_core::platform
