// libFuzzer target for the LAN action validator: any JSON a till may post
// must give an action record or the first refused key, never a crash, and an
// accepted action must carry exactly what was posted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/store/queued_action.hpp"

using namespace hub_core;
using tavro_fuzz::check;

namespace {

constexpr std::string_view device_id = "0f8e2a64-5b1c-4d3e-9a7f-6c2b1d0e4f35";
constexpr std::string_view till_id = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
constexpr std::int64_t assignment_version = 3;

void check_one(std::uint64_t index, const json::Value& element) {
  auto action = lan::parse_queued_action(index, element, device_id, till_id, assignment_version);
  if (!action) {
    check(action.error().index == index && !action.error().field.empty());
    return;
  }
  check(action->body == element);
  check(lan::is_uuid(action->id) && lan::valid_id_text(action->action_type));
  check(action->till_id == till_id && action->assignment_version == assignment_version);
  check(action->sequence >= 1 && action->fingerprint.size() == 64);
  // What the journal stores reads back to the same object.
  auto again = json::parse_json(json::json_value_to_text(action->body));
  check(again && *again == action->body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  if (value->is_array()) {
    const json::Array& list = value->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) check_one(i, list[i]);
  } else {
    check_one(0, *value);
  }
  return 0;
}
