// The relay's status record, shared by the relay task (which writes it after
// each pass) and the health replies (which copy it). Any thread; the mutex is
// held only for a copy or a change, never across an await.
#pragma once

#include <mutex>
#include <utility>

#include "hub-core/model/status.hpp"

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

}  // namespace hub_core::lan
