// The sync-review report the web application posts to the shell: a JSON
// object of type "tavro.barSyncReview" with whether its sync-review screen
// should be offered and how many items wait there. The reader takes any text
// (it is the page's) and answers none for anything that is not such a report.
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro_hub {

struct SyncReviewState {
  bool visible = false;
  std::optional<std::uint32_t> open_count;

  bool operator==(const SyncReviewState&) const = default;
};

// "visible": true only for the boolean true; "openCount": a plain integer
// 0 to 2^32 - 1, none for anything else (3.0, -1, 2^32, a string).
std::optional<SyncReviewState> parse_sync_review_message(std::string_view json_text);

}  // namespace tavro_hub
