// The relay task's pieces: the error of one pass and the pause after a failed
// pass. The exchange itself is in relay_batch.hpp and cloud/relay_request.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/lan/store/action_journal_error.hpp"

namespace hub_core::lan {

// A blocking job of the pass died or was cancelled: "RELAY_TASK_FAILED".
struct RelayTaskFailed {
  bool operator==(const RelayTaskFailed&) const = default;
};

using RelayError = std::variant<cloud::CloudError, ActionJournalError, RelayTaskFailed>;

// What the status and the log show for a failed pass.
std::string relay_error_text(const RelayError& error);

// The pause after the `failures`-th failed pass in a row (counted from 1):
// that entry of `backoff`, the last one once they run out; 60 s when there
// are none.
std::chrono::milliseconds relay_backoff_delay(std::span<const std::chrono::milliseconds> backoff,
                                              std::uint32_t failures);

}  // namespace hub_core::lan
