// Feeds arbitrary bytes, as a page would post them, to the reader of the
// sync-review report.
#include <cstdint>
#include <string_view>

#include "apps/shell/core/sync_review.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavro_hub::parse_sync_review_message(text);
  return 0;
}
