/*
 * Lowers the soft open-file limit and calls raise_open_file_limit. It then reads the limit back
 * and restores the saved limits before any assertion, so a failing check does not leave the
 * process with a lowered limit.
 */
#include "hub-core/util/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace hub_core {
namespace {

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Taking the min keeps the lowered soft limit within a hard limit that is itself below 256.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(raised) << raised.error().message();
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(saved.rlim_max));
  // Checks the limit actually in force, not only the value that was returned.
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
}

}  // namespace
}  // namespace hub_core
