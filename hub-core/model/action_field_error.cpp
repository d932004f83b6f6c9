/*
 * Formats the LAN action validator's refusal as one code text, and builds it from an index and a
 * key.
 */
#include "hub-core/model/action_field_error.hpp"

#include <fmt/format.h>

namespace hub_core::model {

std::string ActionFieldError::text() const {
  // For example, index 2 and field "price" give "INVALID_QUEUED_ACTION:2:price".
  return fmt::format("INVALID_QUEUED_ACTION:{}:{}", index, field);
}

ActionFieldError field_error(std::uint64_t index, std::string_view field) {
  return ActionFieldError{std::string(field), index};
}

}  // namespace hub_core::model
