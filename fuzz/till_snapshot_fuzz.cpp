// libFuzzer target for the live snapshot check: any bytes, once read as a
// JSON value, must give a snapshot within its limits or the path of a fault,
// never a crash; what passes must store as a payload text that reads back to
// the same orders and shift. The timestamp rule also gets the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/store/till_snapshot.hpp"
#include "hub-core/lan/store/till_timestamp.hpp"
#include "hub-core/model/live.hpp"

using namespace hub_core;
using tavro_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto ms = lan::till_timestamp_ms(text)) check(text.size() >= 20 && text.size() <= 40);

  auto body = json::parse_json(text);
  if (!body) return 0;
  // The header's till id is the body's own where it has one, so the check
  // gets past its first field.
  std::string till_id = "00000000-0000-0000-0000-000000000000";
  if (body->is_object()) {
    if (const json::Value* id = body->as_object().find("tillId"); id && id->is_string())
      till_id = id->as_string();
  }

  auto snapshot = lan::parse_till_snapshot(*body, till_id);
  if (!snapshot) {
    check(!snapshot.error().empty());
    return 0;
  }
  check(snapshot->till_id == till_id && !snapshot->till_name.empty());
  check(lan::till_timestamp_ms(snapshot->captured_at) == snapshot->captured_at_ms);
  check(snapshot->open_orders.size() <= lan::max_open_orders);
  for (const auto& order : snapshot->open_orders) check(order.kitchen_lines.size() <= lan::max_kitchen_lines);

  const model::StoredPayload payload{snapshot->open_orders, snapshot->open_shift};
  auto again = model::read_stored_payload(model::stored_payload_text(payload));
  check(again && *again == payload);
  return 0;
}
