// The web-origin rule: which texts may serve as the web application's origin
// (https anywhere, http only to this PC), and their one normalized form. The
// effective origin is the environment override when it passes the rule, else
// the stored origin. Pure functions, any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_hub {

enum class OriginError { Invalid, Insecure, NotAnOrigin, HasCredentials };

// "ORIGIN_INVALID", "ORIGIN_INSECURE", "ORIGIN_NOT_AN_ORIGIN", "ORIGIN_HAS_CREDENTIALS".
std::string_view origin_error_code(OriginError error);

// The ASCII serialization of the origin ("https://host[:port]", no trailing
// slash), or the first rule that fails.
std::expected<std::string, OriginError> validate_web_origin(std::string_view text);

// The built-in origin, used when none is stored or the stored one fails.
std::string_view default_web_origin();

std::string effective_origin(const std::optional<std::string>& origin_override, const std::string& stored);

}  // namespace tavro_hub
