// The pairs of an application/x-www-form-urlencoded text (a query string or a
// form body), as browsers and the URL standard read them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_core::net {

// In order: split at "&" with empty pieces skipped, name and value at the
// first "=" (none gives an empty value), "+" as a space, percent escapes
// decoded (a "%" not followed by two hex digits stays as it is). Decoded
// bytes that are not UTF-8 become U+FFFD, so every name and value is valid
// text; decoding never fails.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

}  // namespace hub_core::net
