// The private key of the LAN certificate as the LAN start finds it: a PEM
// file named in the configuration, else the sealed `key.enc`, else a plain
// `key.pem` in the data folder. Blocking file reads; small files; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub-core/platform/secret_sealer.hpp"

namespace hub_core::lan {

struct LanConfig;

using PrivateKeyDer = std::vector<std::uint8_t>;

// The first PKCS #1 ("RSA PRIVATE KEY"), SEC1 ("EC PRIVATE KEY") or PKCS #8
// ("PRIVATE KEY") section's DER; other sections (certificates) are skipped.
// Errors: "no items found", "missing end marker", "illegal section start",
// "base64 decoding error", "section too large", or the file's I/O error.
std::expected<PrivateKeyDer, std::string> read_pem_private_key_text(std::string_view text);
std::expected<PrivateKeyDer, std::string> read_pem_private_key(const std::filesystem::path& path);

// Whether the path's metadata can be read: how the LAN start tells whether a
// certificate or key file is there.
bool lan_file_exists(const std::filesystem::path& path);

// None when there is no key file. Errors are the texts the listener state
// shows: "KEY_UNREADABLE:{reader's message}" for a PEM file, the sealed key's
// own error text, "KEY_UNREADABLE" for a `key.enc` that vanished.
std::expected<std::optional<PrivateKeyDer>, std::string> load_lan_key(const LanConfig& config,
                                                                      const std::filesystem::path& data_dir,
                                                                      const platform::SecretSealer& sealer);

}  // namespace hub_core::lan
