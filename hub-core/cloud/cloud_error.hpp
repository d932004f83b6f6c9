// `CloudError`: the one error value of the cloud link. The credential store,
// the link, the cloud poll, the pairing step and the relay report their cloud
// failures with it; its texts are what the health replies, the logs and the
// shell show, so they are fixed word for word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace hub_core::cloud {

struct CloudError {
  enum class Kind : std::uint8_t {
    PairingFailed,     // "PAIRING_FAILED:{status}:{message}"
    Unreachable,       // "CLOUD_UNREACHABLE"
    ResponseInvalid,   // "CLOUD_RESPONSE_INVALID"
    NotPaired,         // "HUB_NOT_PAIRED"
    StatusFailed,      // "HUB_STATUS_FAILED:{status}"
    KitchenAckFailed,  // "KITCHEN_PRINT_ACK_FAILED:{status}"
    RelayFailed,       // "HUB_RELAY_FAILED:{status}:{message}"
    CredentialStore,   // "CREDENTIAL_STORE_FAILED:{text}"
  };

  Kind kind = Kind::Unreachable;
  std::uint16_t status = 0;  // PairingFailed, StatusFailed, KitchenAckFailed, RelayFailed
  std::string text;          // the message or the store's detail

  static CloudError pairing_failed(std::uint16_t status, std::string message);
  static CloudError unreachable();
  static CloudError response_invalid();
  static CloudError not_paired();
  static CloudError status_failed(std::uint16_t status);
  static CloudError kitchen_ack_failed(std::uint16_t status);
  // The message is cut to its first 200 characters here.
  static CloudError relay_failed(std::uint16_t status, std::string_view message);
  static CloudError credential_store(std::string detail);

  bool operator==(const CloudError&) const = default;
};

// The display text ("PAIRING_FAILED:400:bad code"); no blank after any colon.
std::string fmt_cloud_error(const CloudError& error);

// The code alone ("PAIRING_FAILED", "CREDENTIAL_STORE_FAILED").
std::string_view cloud_error_code(CloudError::Kind kind);

// The first 200 characters (Unicode scalar values) of `text`.
std::string truncate_200_chars(std::string_view text);

}  // namespace hub_core::cloud
