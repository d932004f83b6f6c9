// The timestamps a till sends in its live snapshot: a strict profile of
// RFC 3339 ("2024-02-29T10:00:00.5+02:00"), with 0 to 9 fraction digits, "Z"
// or a numeric offset, a lower-case "t" and "z" allowed, and no year before
// 1970. The text is kept as sent; only its instant is computed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hub_core::lan {

// The instant in Unix milliseconds UTC, fraction digits past the third
// dropped; none when the text breaks the profile.
std::optional<std::int64_t> till_timestamp_ms(std::string_view text);

}  // namespace hub_core::lan
