// One action a till posts to the hub, as the hub accepts it: the form checks
// of each of its 18 keys, in a fixed order, and the record a valid action
// becomes. The hub checks form only; what an action means is the cloud's
// business. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/json/value.hpp"
#include "hub-core/model/action_field_error.hpp"

namespace hub_core::lan {

// The index of the refused action and the first key that failed.
using QueuedActionError = model::ActionFieldError;

inline constexpr std::size_t max_predecessor_ids = 20;

struct QueuedAction {
  std::string id;
  std::string action_type;
  std::string till_id;
  std::string fingerprint;
  // The whole posted object, every key as sent; stored and relayed unchanged.
  json::Value body;
  std::int64_t sequence = 0;
  std::int64_t assignment_version = 0;

  bool operator==(const QueuedAction&) const = default;
};

// `value` is element `index` of the posted list; the device id, till id and
// assignment version are the request's own, already checked by the route.
std::expected<QueuedAction, QueuedActionError> parse_queued_action(std::uint64_t index, json::Value value,
                                                                   std::string_view device_id,
                                                                   std::string_view till_id,
                                                                   std::int64_t assignment_version);

// 36 bytes, "-" at 8, 13, 18 and 23, hex digits of either case elsewhere.
bool is_uuid(std::string_view text);
// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_".
bool valid_id_text(std::string_view text);
// "dddd-dd-dd"; month and day are not range-checked.
bool is_iso_date(std::string_view text);
// 16 to 40 bytes: a date, "T", and anything after.
bool is_iso_timestamp(std::string_view text);

// The integer when `value` is a JSON integer (no fraction or exponent, within
// signed 64 bits) of at least `minimum`; none for anything else or absent.
std::optional<std::int64_t> json_int_at_least(const json::Value* value, std::int64_t minimum);
// True when `key` is absent, null, or a UUID text.
bool optional_uuid_member(const json::Object& object, std::string_view key);
// True for an array of at most 20 UUID texts.
bool validate_predecessor_ids(const json::Value* value);

}  // namespace hub_core::lan
