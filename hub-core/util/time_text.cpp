/*
 * Turns a count of milliseconds since the Unix epoch into ISO 8601 UTC text. It splits the count
 * into whole days and a millisecond remainder within the day. The days become a proleptic
 * Gregorian date through 400-year era arithmetic, and both parts are then formatted together.
 * floor_div keeps instants before 1970 on the correct day.
 */
#include "hub-core/util/time_text.hpp"

#include <fmt/format.h>

namespace hub_core {

namespace {

// Rounds the quotient toward negative infinity. For example, floor_div(-1, 86'400'000) gives -1,
// where plain division truncates to 0 and would put the instant on the wrong day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string format_utc_ms(std::int64_t unix_ms) {
  constexpr std::int64_t ms_per_day = 86'400'000;
  const std::int64_t days = floor_div(unix_ms, ms_per_day);
  std::int64_t rest = unix_ms % ms_per_day;  // days * ms_per_day overflows near INT64_MIN
  // For -1 the remainder is -1, which is lifted to 86'399'999 and reads as 23:59:59.999 on the day
  // before.
  if (rest < 0) rest += ms_per_day;

  // Days-to-civil over 400-year eras counted from 1 March of year 0.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, rest / 3'600'000,
                     rest / 60'000 % 60, rest / 1000 % 60, rest % 1000);
}

}  // namespace hub_core
