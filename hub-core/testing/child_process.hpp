// Ending a helper process a test started: SIGTERM, a grace time, then SIGKILL; always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace hub_core::testing {

// SIGTERM is sent again every 100 ms of the grace time: a server whose handler
// only sets a flag that its main loop reads between waits (Xvfb) misses one
// that lands as it goes to sleep, until the sleep ends, minutes later.
void stop_child_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace hub_core::testing
