#include "hub-core/testing/child_process.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace hub_core::testing {

void stop_child_process(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  using clock = std::chrono::steady_clock;
  int status = 0;
  const auto give_up = clock::now() + grace;
  for (;;) {
    kill(pid, SIGTERM);
    const auto resend = std::min(clock::now() + std::chrono::milliseconds(100), give_up);
    while (clock::now() < resend) {
      const pid_t reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (clock::now() >= give_up) break;
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace hub_core::testing
