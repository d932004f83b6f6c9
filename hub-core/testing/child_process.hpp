// Ending a helper process a test started: SIGTERM, a grace time, then SIGKILL; always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace hub_core::testing {

void stop_child_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace hub_core::testing
