// The error with which the LAN action validator names the action and the key
// it refuses; the LAN server answers it with HTTP 400.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hub_core::model {

struct ActionFieldError {
  std::string field;        // the refused key, or "action" for an action that is no JSON object
  std::uint64_t index = 0;  // the action's 0-based place in the posted list

  // "INVALID_QUEUED_ACTION:{index}:{field}"
  std::string text() const;

  bool operator==(const ActionFieldError&) const = default;
};

ActionFieldError field_error(std::uint64_t index, std::string_view field);

}  // namespace hub_core::model
