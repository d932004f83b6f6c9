// The end of a hub core process once its stop is over: within the limit the
// shell waits (5 s), without joining work abandoned past it.
//
// Called from the program's main thread after the hub core's shutdown, with
// the io threads still running.
#pragma once

#include <chrono>

#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::server {

inline constexpr std::chrono::milliseconds kHubStopLimit{5'000};

// Waits until `stop_began` + `limit` for the jobs still running on `pool` (a
// render or a printer send that may yet end in time). When some still run
// then, logs the WARN "hub core did not stop within {} s; exiting anyway".
// Either way ends the process with `exit_code` without running destructors,
// which would join the abandoned jobs. SQLite's WAL keeps hub.db whole, and a
// job left dispatching reads unknown_outcome at the next start.
[[noreturn]] void exit_after_stop(runtime::BlockingPool& pool,
                                  std::chrono::steady_clock::time_point stop_began,
                                  std::chrono::milliseconds limit, int exit_code);

}  // namespace hub_core::server
