// Unicode case mapping of printed texts (payment methods and the like are
// printed in upper case), with the rasteriser's locale.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace hub_core::print {

// Full Unicode upper-casing ("straße" -> "STRASSE"); texts without case, such
// as Arabic, come back unchanged. Malformed UTF-8 becomes U+FFFD.
std::string to_upper_text(std::string_view text);

}  // namespace hub_core::print
