/*
 * Checks which back-off delay a failure count picks from a list, and the texts the relay's errors
 * show in its status.
 */
#include "hub-core/lan/relay/relay.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hub_core::lan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RelayBackoff, DelayFollowsTheListAndStaysOnItsLastEntry) {
  const std::vector<milliseconds> standard{seconds(2),  seconds(4),  seconds(8),
                                           seconds(15), seconds(30), seconds(60)};
  const std::vector<milliseconds> one{milliseconds(250)};
  const std::vector<milliseconds> none;
  struct Case {
    const std::vector<milliseconds>& list;
    std::uint32_t failures;
    milliseconds delay;
  };
  // Failure n takes entry n-1, held at the last entry: five failures on the standard list take
  // index 4, 30 s, and an empty list gives 60 s.
  const std::vector<Case> cases{
      {standard, 1, seconds(2)},
      {standard, 2, seconds(4)},
      {standard, 5, seconds(30)},
      {standard, 6, seconds(60)},
      {standard, 7, seconds(60)},
      {standard, UINT32_MAX, seconds(60)},
      {none, 1, seconds(60)},
      {none, UINT32_MAX, seconds(60)},
      {one, 1, milliseconds(250)},
      {one, 9, milliseconds(250)},
      {one, UINT32_MAX, milliseconds(250)},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_backoff_delay(c.list, c.failures), c.delay) << c.failures;
}

TEST(RelayError, TextsAreTheUnderlyingOnes) {
  EXPECT_EQ(relay_error_text(RelayTaskFailed{}), "RELAY_TASK_FAILED");
  EXPECT_EQ(relay_error_text(cloud::CloudError::unreachable()), "CLOUD_UNREACHABLE");
  // A cloud relay failure shows its HTTP status and body after the code, each after a colon.
  EXPECT_EQ(relay_error_text(cloud::CloudError::relay_failed(503, "down")), "HUB_RELAY_FAILED:503:down");
  EXPECT_EQ(relay_error_text(journal_corrupt_error("on_hub a1 has no body")),
            "ACTION_JOURNAL_CORRUPT: on_hub a1 has no body");
}

}  // namespace
}  // namespace hub_core::lan
