/*
 * Parses one fixed-layout timestamp into Unix milliseconds. Separators are checked at fixed
 * positions, and the date and time fields are read as decimal digits and range-checked. An
 * optional fraction and a required zone are then read from position 19 onward. The date becomes a
 * day count since 1970-01-01, which is combined with the time of day, the truncated fraction and
 * the negated zone offset through overflow-checked additions. Any failed step gives no value.
 */
#include "hub-core/lan/store/till_timestamp.hpp"

namespace hub_core::lan {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The decimal number of `count` digits from `at`; none when one is no digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap(int year) {
  // 2024 and 2000 are leap years, but 2100 is not because it is divisible by 100 and not by 400.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1 to 12 because it indexes the table. till_timestamp_ms checks that range before
  // calling, and the || short-circuits so this is never reached with a bad month.
  return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
  // Counting months from March puts the leap day at the end of the year. Trace for 1970-01-01: y =
  // 1969, era 4, year_of_era 369, day_of_year (153*10+2)/5 = 306, day_of_era 134685 + 92 - 3 + 306
  // = 135080, and 4*146097 + 135080 - 719468 = 0.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // years from 1969 on: never negative
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> till_timestamp_ms(std::string_view text) {
  // The minimum of 20 characters makes index 19 readable, which is where the fraction or the zone
  // begins.
  if (text.size() < 20 || text.size() > 40) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }

  std::size_t at = 19;
  std::int64_t millis = 0;
  if (text[at] == '.') {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    const std::size_t count = at - first;
    if (count < 1 || count > 9) return std::nullopt;
    // Keeps the first three fraction digits and pads with zeros. ".5" gives 500, ".25" gives 250,
    // and ".123456789" gives 123.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < count ? text[first + i] - '0' : 0);
  }

  std::int64_t offset_ms = 0;
  const std::string_view zone = text.substr(at);
  // Everything after the fraction must be exactly the zone, so trailing text such as "ZZ" or a
  // space fails here.
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const auto offset_hours = digits(zone, 1, 2);
    const auto offset_minutes = digits(zone, 4, 2);
    if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    offset_ms = (static_cast<std::int64_t>(*offset_hours) * 60 + *offset_minutes) * 60'000;
    // A positive offset means local time is ahead of UTC, so it is subtracted. 02:00+02:00 gives
    // the same instant as 00:00Z.
    if (zone[0] == '+') offset_ms = -offset_ms;
  }

  // Four year digits keep every instant far inside 64 bits; the checked sums
  // keep that true whatever the limits above become.
  std::int64_t instant = 0;
  const std::int64_t day_ms = days_from_civil(*year, *month, *day) * 86'400'000;
  const std::int64_t time_ms = (static_cast<std::int64_t>(*hour) * 3600 + *minute * 60 + *second) * 1000;
  if (__builtin_add_overflow(day_ms, time_ms, &instant) ||
      __builtin_add_overflow(instant, millis, &instant) ||
      __builtin_add_overflow(instant, offset_ms, &instant)) {
    return std::nullopt;
  }
  return instant;
}

}  // namespace hub_core::lan
