// The text form of the hub core's own timestamps in JSON: ISO 8601 UTC with
// three fraction digits and a trailing Z, proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <string>

namespace hub_core {

// 0 -> "1970-01-01T00:00:00.000Z"; -1 -> "1969-12-31T23:59:59.999Z"; years past
// 9999 simply get more digits, years before 0 keep their sign inside a width
// of four ("-001").
std::string format_utc_ms(std::int64_t unix_ms);

}  // namespace hub_core
