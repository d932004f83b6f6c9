/*
 * Parses a posted message into a SyncReviewState; invalid JSON, a non-object or another type gives
 * none.
 */
#include "apps/shell/core/sync_review.hpp"

#include <limits>

#include "hub-core/json/text_reader.hpp"

namespace tavro_hub {

std::optional<SyncReviewState> parse_sync_review_message(std::string_view json_text) {
  auto value = hub_core::json::parse_json(json_text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& object = value->as_object();
  const auto* type = object.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "tavro.barSyncReview")
    return std::nullopt;
  SyncReviewState state;
  // A missing or non-boolean visible stays false.
  if (const auto* visible = object.find("visible"); visible != nullptr && visible->is_bool()) {
    state.visible = visible->as_bool();
  }
  // The bound keeps the cast exact: 4294967296 fails and open_count stays none, while 4294967295
  // is kept.
  if (const auto* count = object.find("openCount");
      count != nullptr && count->is_u64() && count->as_u64() <= std::numeric_limits<std::uint32_t>::max()) {
    state.open_count = static_cast<std::uint32_t>(count->as_u64());
  }
  return state;
}

}  // namespace tavro_hub
