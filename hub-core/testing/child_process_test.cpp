#include "hub-core/testing/child_process.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hub_core::testing {
namespace {

volatile sig_atomic_t terms_seen = 0;

void count_term(int) {
  terms_seen = terms_seen + 1;
}

// A child that ends only on its `needed`-th SIGTERM, as Xvfb does when the
// first lands just before it sleeps; it writes how many it saw before it goes.
// SIGTERM stays blocked from before the fork until the handler is in place, so
// none is lost to the default action.
pid_t start_child(int needed, int report_fd) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &term, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction action {};
    action.sa_handler = count_term;
    sigaction(SIGTERM, &action, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    while (terms_seen < needed) ::pause();
    const char seen = static_cast<char>('0' + terms_seen);
    (void)!::write(report_fd, &seen, 1);
    ::_exit(0);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

TEST(StopChildProcess, SignalsAgainUntilTheProcessHasGoneAndReapsIt) {
  for (const int needed : {1, 2, 5}) {
    SCOPED_TRACE(needed);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = start_child(needed, fds[1]);
    ASSERT_GT(pid, 0);
    ::close(fds[1]);

    stop_child_process(pid);

    char seen = 0;
    EXPECT_EQ(::read(fds[0], &seen, 1), 1) << "the child did not end on its own signal";
    EXPECT_GE(seen - '0', needed);
    ::close(fds[0]);
    // Reaped: no zombie is left behind.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(StopChildProcess, NoProcessIsNothingToDo) {
  stop_child_process(-1);
  stop_child_process(0);
}

}  // namespace
}  // namespace hub_core::testing
