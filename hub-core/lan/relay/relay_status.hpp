// The relay's status record, shared by the relay task (which writes it after
// each pass) and the health replies (which copy it). Any thread; the mutex is
// held only for a copy or a change, never across an await.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "hub-core/lan/relay/relay.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::lan {

class RelayStatus {
 public:
  // A copy of the four fields.
  model::RelayStatus relay_status_snapshot() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Runs `change` on the record under the mutex; `change` must not block.
  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(status_);
  }

 private:
  mutable std::mutex mutex_;
  model::RelayStatus status_;
};

// A readable reply was written back: the contact time is now (and so is the
// settled time when something settled), the error and the count are cleared.
void record_relay_contact(RelayStatus& status, const Clock& clock, bool settled);

// A pass failed with `code`: kept as the last error, one more failure
// counted (the count stops at its maximum).
void record_relay_failure(RelayStatus& status, std::string code);
void record_relay_error(RelayStatus& status, const RelayError& error);

}  // namespace hub_core::lan
