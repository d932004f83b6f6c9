/*
 * Checks one posted queued action, a JSON object, against the posting device, till and assignment
 * version, and builds a QueuedAction from it. Unknown keys are refused first, then each field in a
 * fixed order; the first failure becomes a field error carrying the action's index and the field's
 * name. The helpers check only the shape of text (UUIDs, id text, dates, timestamps, fingerprints)
 * and the bounds of integers. On success the action keeps the whole JSON value as its body next to
 * the fields copied out of it.
 */
#include "hub-core/lan/store/queued_action.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "hub-core/util/text.hpp"

namespace hub_core::lan {
namespace {

// In ascending byte order, as the unknown-key check walks them.
constexpr std::array<std::string_view, 18> known_keys = {
    "approverId",       "assignmentVersion",
    "businessDate",     "catalogVersion",
    "clockJumpFlagged", "deviceId",
    "deviceTime",       "expectedRevision",
    "fingerprint",      "id",
    "payload",          "predecessorIds",
    "schemaVersion",    "sequence",
    "settingsVersion",  "staffId",
    "tillId",           "type",
};
static_assert(std::ranges::is_sorted(known_keys));

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Exactly 64 characters of digits and lowercase a–f; uppercase hex is refused.
bool is_fingerprint(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

// Gives null both for a missing key and for a value that is not a string, so callers refuse both
// alike.
const std::string* text_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

}  // namespace

bool is_uuid(std::string_view text) {
  // Exactly 36 characters, hyphens at 8, 13, 18 and 23, and a hex digit everywhere else.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : hex_digit_value(text[i]) < 0) return false;
  }
  return true;
}

bool valid_id_text(std::string_view text) {
  // One to 64 characters of ASCII letters, digits, '-', '.' or '_'.
  return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' ||
           c == '_';
  });
}

bool is_iso_date(std::string_view text) {
  // Checks the shape only: ten characters, hyphens at 4 and 7, digits elsewhere.
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7 ? text[i] != '-' : !is_digit(text[i])) return false;
  }
  return true;
}

bool is_iso_timestamp(std::string_view text) {
  // A date, then 'T', within 16 to 40 characters; the text after the 'T' is not examined, so
  // "2024-01-01T09:59" is the shortest that passes.
  return text.size() >= 16 && text.size() <= 40 && is_iso_date(text.substr(0, 10)) && text[10] == 'T';
}

std::optional<std::int64_t> json_int_at_least(const json::Value* value, std::int64_t minimum) {
  if (value == nullptr) return std::nullopt;
  std::int64_t number = 0;
  if (value->is_i64()) {
    number = value->as_i64();
  } else if (value->is_u64() &&
             value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    number = static_cast<std::int64_t>(value->as_u64());
  } else {
    return std::nullopt;
  }
  // Missing values, other JSON types and numbers below minimum all give nullopt.
  if (number < minimum) return std::nullopt;
  return number;
}

bool optional_uuid_member(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  // Absent and null are both accepted; any other value must be a UUID string.
  return value == nullptr || value->is_null() || (value->is_string() && is_uuid(value->as_string()));
}

bool validate_predecessor_ids(const json::Value* value) {
  // The array is required; an empty one passes, and each entry must be a UUID string.
  if (value == nullptr || !value->is_array()) return false;
  const json::Array& ids = value->as_array();
  return ids.size() <= max_predecessor_ids && std::ranges::all_of(ids, [](const json::Value& id) {
           return id.is_string() && is_uuid(id.as_string());
         });
}

std::expected<QueuedAction, QueuedActionError> parse_queued_action(std::uint64_t index, json::Value value,
                                                                   std::string_view device_id,
                                                                   std::string_view till_id,
                                                                   std::int64_t assignment_version) {
  // Every refusal names the field and the action's position in the posted batch.
  auto refuse = [index](std::string_view field) { return std::unexpected(model::field_error(index, field)); };
  if (!value.is_object()) return refuse("action");
  const json::Object& object = value.as_object();

  // The object keeps its keys in byte order, so the first stranger met is
  // the smallest one.
  for (const auto& entry : object) {
    // A failing key is reported as "unknown:" followed by the key.
    if (!std::ranges::binary_search(known_keys, std::string_view(entry.key))) {
      return refuse("unknown:" + entry.key);
    }
  }

  const std::string* id = text_member(object, "id");
  if (!id || !is_uuid(*id)) return refuse("id");
  const std::string* posted_device = text_member(object, "deviceId");
  // The device and till posted in the action must equal the ones the request was made for.
  if (!posted_device || *posted_device != device_id) return refuse("deviceId");
  const std::string* posted_till = text_member(object, "tillId");
  if (!posted_till || *posted_till != till_id) return refuse("tillId");
  const auto version = json_int_at_least(object.find("assignmentVersion"), 1);
  // Must be at least 1 and equal the assignment version the caller passes.
  if (!version || *version != assignment_version) return refuse("assignmentVersion");
  const auto sequence = json_int_at_least(object.find("sequence"), 1);
  if (!sequence) return refuse("sequence");
  const std::string* type = text_member(object, "type");
  if (!type || !valid_id_text(*type)) return refuse("type");
  const auto schema = json_int_at_least(object.find("schemaVersion"), 1);
  // Accepted range is 1 to 10.
  if (!schema || *schema > 10) return refuse("schemaVersion");
  for (std::string_view key : {"staffId", "approverId"}) {
    if (!optional_uuid_member(object, key)) return refuse(key);
  }
  // Both are required and must be at least 0.
  for (std::string_view key : {"catalogVersion", "settingsVersion"}) {
    if (!json_int_at_least(object.find(key), 0)) return refuse(key);
  }
  if (!validate_predecessor_ids(object.find("predecessorIds"))) return refuse("predecessorIds");
  // Optional: absent or null passes; anything else must be an integer of at least 1.
  if (const json::Value* revision = object.find("expectedRevision");
      revision && !revision->is_null() && !json_int_at_least(revision, 1)) {
    return refuse("expectedRevision");
  }
  // Only the payload's type is checked here, not its members.
  if (const json::Value* payload = object.find("payload"); !payload || !payload->is_object()) {
    return refuse("payload");
  }
  const std::string* fingerprint = text_member(object, "fingerprint");
  if (!fingerprint || !is_fingerprint(*fingerprint)) return refuse("fingerprint");
  const std::string* device_time = text_member(object, "deviceTime");
  if (!device_time || !is_iso_timestamp(*device_time)) return refuse("deviceTime");
  const std::string* business_date = text_member(object, "businessDate");
  if (!business_date || !is_iso_date(*business_date)) return refuse("businessDate");
  // Optional, but when present it must be a JSON boolean.
  if (const json::Value* flag = object.find("clockJumpFlagged"); flag && !flag->is_bool()) {
    return refuse("clockJumpFlagged");
  }

  QueuedAction action;
  // These copies go through pointers into value, so they must come before value is moved into the
  // body.
  action.id = *id;
  action.action_type = *type;
  action.till_id = *posted_till;
  action.fingerprint = *fingerprint;
  action.sequence = *sequence;
  action.assignment_version = *version;
  action.body = std::move(value);
  return action;
}

}  // namespace hub_core::lan
