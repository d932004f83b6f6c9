#include "apps/shell/core/origin_rule.hpp"

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/server/hub_config.hpp"
#include "hub-core/util/text.hpp"

namespace tavro_hub {

std::string_view origin_error_code(OriginError error) {
  switch (error) {
    case OriginError::Invalid: return "ORIGIN_INVALID";
    case OriginError::Insecure: return "ORIGIN_INSECURE";
    case OriginError::NotAnOrigin: return "ORIGIN_NOT_AN_ORIGIN";
    case OriginError::HasCredentials: return "ORIGIN_HAS_CREDENTIALS";
  }
  return "ORIGIN_INVALID";
}

std::expected<std::string, OriginError> validate_web_origin(std::string_view text) {
  auto url = hub_core::net::parse_absolute_url(hub_core::trim_white_space(text));
  if (!url || url->host.empty()) return std::unexpected(OriginError::Invalid);
  if (url->scheme == "http") {
    // The parser has lower-cased the host and written 127.1 as 127.0.0.1.
    if (url->host != "127.0.0.1" && url->host != "localhost") return std::unexpected(OriginError::Insecure);
  } else if (url->scheme != "https") {
    return std::unexpected(OriginError::Invalid);
  }
  if (url->has_credentials) return std::unexpected(OriginError::HasCredentials);
  // The target is the path and the query: exactly "/" means no path and no query.
  if (url->target != "/" || url->has_fragment) return std::unexpected(OriginError::NotAnOrigin);
  return url->origin();
}

std::string_view default_web_origin() {
  return hub_core::server::public_web_origin();
}

std::string effective_origin(const std::optional<std::string>& origin_override, const std::string& stored) {
  if (origin_override) {
    if (auto origin = validate_web_origin(*origin_override)) return std::move(*origin);
  }
  return stored;
}

}  // namespace tavro_hub
