#include "hub-core/util/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "hub-core/util/time_text.hpp"

namespace hub_core {
namespace {

using namespace std::chrono;

TEST(Clock, UnixMsFromTime) {
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::duration since;
    std::int64_t want;
  };
  const Case cases[] = {
      {milliseconds(1500), 1500},
      {microseconds(999'900), 999},
      {nanoseconds(1), 0},
      {seconds(0), 0},
      {-milliseconds(1), 0},
      {-hours(24 * 365), 0},
      {milliseconds(1'700'000'000'123), 1'700'000'000'123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_ms_from_time(epoch + c.since), c.want) << c.since.count();
  }
}

TEST(Clock, SystemClockFollowsTheSystemTime) {
  const auto before = unix_ms_from_time(system_clock::now());
  const auto got = system_clock()->now_ms();
  const auto after = unix_ms_from_time(system_clock::now());
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

TEST(Clock, ManualClockSetsAndSteps) {
  ManualClock clock(1000);
  EXPECT_EQ(clock.now_ms(), 1000);
  clock.advance_ms(250);
  EXPECT_EQ(clock.now_ms(), 1250);
  clock.set_ms(-5);
  EXPECT_EQ(clock.now_ms(), -5);

  // Readers on other threads see a consistent value while the clock steps.
  std::thread stepper([&] {
    for (int i = 0; i < 1000; ++i) clock.advance_ms(1);
  });
  std::int64_t last = clock.now_ms();
  for (int i = 0; i < 1000; ++i) {
    const auto now = clock.now_ms();
    EXPECT_GE(now, last);
    last = now;
  }
  stepper.join();
  EXPECT_EQ(clock.now_ms(), 995);
}

TEST(Clock, RetentionCutoffSaturates) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(retention_cutoff_ms(10'000, 3'000), 7'000);
  EXPECT_EQ(retention_cutoff_ms(0, max), -max);
  EXPECT_EQ(retention_cutoff_ms(-2, max), min);
  EXPECT_EQ(retention_cutoff_ms(1, min), max);
}

TEST(TimeText, FormatUtcMs) {
  struct Case {
    std::int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},    // leap day of a 400-year leap
      {1'709'164'800'000, "2024-02-29T00:00:00.000Z"},  // ordinary leap day
      {1'709'251'199'999, "2024-02-29T23:59:59.999Z"},
      {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
      {-62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-001-12-31T23:59:59.999Z"},
      {INT64_MAX, "292278994-08-17T07:12:55.807Z"},
      {INT64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_utc_ms(c.ms), c.want) << c.ms;
  }
}

}  // namespace
}  // namespace hub_core
