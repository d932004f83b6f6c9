/*
 * Checks the status writers on a fresh record: failures keep the newest code and count up, a
 * contact clears both and takes its times from a manual clock, and the count never passes its
 * maximum.
 */
#include "hub-core/lan/relay/relay_status.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

constexpr std::int64_t kStart = 1'718'000'000'000;

TEST(RelayStatusWriters, FailuresCountUntilAContactClearsThem) {
  ManualClock clock(kStart);
  RelayStatus status;
  record_relay_failure(status, "RELAY_NO_PROGRESS");
  record_relay_error(status, cloud::CloudError::unreachable());
  // The second code replaces the first, and the count reaches 2.
  EXPECT_EQ(status.snapshot(), (model::RelayStatus{std::nullopt, std::nullopt, "CLOUD_UNREACHABLE", 2}));

  record_relay_contact(status, clock, false);
  const std::string first = format_utc_ms(kStart);
  // A contact that settled nothing leaves the settled time unset.
  EXPECT_EQ(status.snapshot(), (model::RelayStatus{first, std::nullopt, std::nullopt, 0}));

  clock.advance_ms(1500);
  record_relay_error(status, RelayTaskFailed{});
  record_relay_contact(status, clock, true);
  const std::string second = format_utc_ms(kStart + 1500);
  EXPECT_EQ(status.snapshot(), (model::RelayStatus{second, second, std::nullopt, 0}));

  // Settling nothing leaves the settled time where it was.
  clock.advance_ms(1500);
  record_relay_contact(status, clock, false);
  EXPECT_EQ(status.snapshot().last_settled_at, second);
  EXPECT_EQ(status.snapshot().last_contact_at, format_utc_ms(kStart + 3000));
}

TEST(RelayStatusWriters, TheFailureCountStopsAtItsMaximum) {
  RelayStatus status;
  status.update(
      [](model::RelayStatus& s) { s.consecutive_failures = std::numeric_limits<std::uint32_t>::max(); });
  record_relay_failure(status, "RELAY_NO_PROGRESS");
  record_relay_error(status, journal_corrupt_error("x"));
  // Neither write moves the count past the maximum, though each still replaces the error.
  EXPECT_EQ(status.snapshot().consecutive_failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(status.snapshot().last_error, "ACTION_JOURNAL_CORRUPT: x");
}

}  // namespace
}  // namespace hub_core::lan
