/*
 * Builds CloudError values through one named constructor per kind and turns them into their fixed
 * display texts. Each text is the code from cloud_error_code, followed by the status and the text
 * only for the kinds that carry them. Only the relay message is cut, to 200 characters, and that
 * happens at construction, so the stored text, equality and the display all see the same cut
 * message.
 */
#include "hub-core/cloud/cloud_error.hpp"

#include <fmt/format.h>

#include "hub-core/util/text.hpp"

namespace hub_core::cloud {

CloudError CloudError::pairing_failed(std::uint16_t status, std::string message) {
  return {Kind::PairingFailed, status, std::move(message)};
}
CloudError CloudError::unreachable() {
  return {Kind::Unreachable, 0, {}};
}
CloudError CloudError::response_invalid() {
  return {Kind::ResponseInvalid, 0, {}};
}
CloudError CloudError::not_paired() {
  return {Kind::NotPaired, 0, {}};
}
CloudError CloudError::status_failed(std::uint16_t status) {
  return {Kind::StatusFailed, status, {}};
}
CloudError CloudError::kitchen_ack_failed(std::uint16_t status) {
  return {Kind::KitchenAckFailed, status, {}};
}
// Truncating here rather than in fmt_cloud_error means the value's text already equals what is
// shown.
CloudError CloudError::relay_failed(std::uint16_t status, std::string_view message) {
  return {Kind::RelayFailed, status, truncate_200_chars(message)};
}
CloudError CloudError::credential_store(std::string detail) {
  return {Kind::CredentialStore, 0, std::move(detail)};
}

std::string_view cloud_error_code(CloudError::Kind kind) {
  switch (kind) {
    case CloudError::Kind::PairingFailed: return "PAIRING_FAILED";
    case CloudError::Kind::Unreachable: return "CLOUD_UNREACHABLE";
    case CloudError::Kind::ResponseInvalid: return "CLOUD_RESPONSE_INVALID";
    case CloudError::Kind::NotPaired: return "HUB_NOT_PAIRED";
    case CloudError::Kind::StatusFailed: return "HUB_STATUS_FAILED";
    case CloudError::Kind::KitchenAckFailed: return "KITCHEN_PRINT_ACK_FAILED";
    case CloudError::Kind::RelayFailed: return "HUB_RELAY_FAILED";
    case CloudError::Kind::CredentialStore: return "CREDENTIAL_STORE_FAILED";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
  // back to the unreachable code.
  return "CLOUD_UNREACHABLE";
}

std::string fmt_cloud_error(const CloudError& error) {
  const std::string_view code = cloud_error_code(error.kind);
  switch (error.kind) {
    case CloudError::Kind::PairingFailed:
    // These kinds carry both a status and a message. An empty message still leaves the trailing
    // colon, as in "PAIRING_FAILED:502:".
    case CloudError::Kind::RelayFailed: return fmt::format("{}:{}:{}", code, error.status, error.text);
    case CloudError::Kind::StatusFailed:
    case CloudError::Kind::KitchenAckFailed: return fmt::format("{}:{}", code, error.status);
    case CloudError::Kind::CredentialStore: return fmt::format("{}:{}", code, error.text);
    case CloudError::Kind::Unreachable:
    case CloudError::Kind::ResponseInvalid:
    // These three kinds carry nothing, so they fall through to the bare code below.
    case CloudError::Kind::NotPaired: break;
  }
  return std::string(code);
}

std::string truncate_200_chars(std::string_view text) {
  return truncate_chars(text, 200);
}

}  // namespace hub_core::cloud
