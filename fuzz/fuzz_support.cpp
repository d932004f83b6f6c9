#include "fuzz/fuzz_support.hpp"

#include <string_view>

#include "hub-core/json/text_reader.hpp"
#include "hub-core/util/logging.hpp"

// A WARN line for every unreadable input would drown the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hub_core::logging::remove_subscriber();
  return 0;
}

namespace tavro_fuzz {

std::optional<hub_core::cloud::Credential> paired_hub() {
  return hub_core::cloud::Credential{"hub-1",    "token",       "business-1",
                                     "branch-1", "Counter hub", "2026-01-01T00:00:00Z"};
}

std::optional<hub_core::server::PrintJobSubmission> screened_submission(const std::uint8_t* data,
                                                                        std::size_t size) {
  auto body = hub_core::json::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body || !body->is_object()) return std::nullopt;
  auto submission = hub_core::server::screen_print_job_submission(std::move(body->as_object()), paired_hub);
  if (!submission) return std::nullopt;
  return std::move(*submission);
}

}  // namespace tavro_fuzz
