// The cloud origin rule: which configured address the hub may send its hub
// token to, and the origin text every cloud URL starts with. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hub_core::cloud {

inline constexpr std::string_view kCloudOriginInvalid = "CLOUD_ORIGIN_INVALID";

// Unicode blanks around the text and trailing "/" dropped, then an absolute
// https URL, or http to a loopback host only (plain http would carry the
// token in clear). The result is the URL's ASCII origin; the error is the URL
// parser's message, or "CLOUD_ORIGIN_INVALID" for a URL of another kind.
std::expected<std::string, std::string> cloud_origin_of(std::string_view configured);

}  // namespace hub_core::cloud
