/*
 * Supplies the compiled-in defaults, the text codes for failed starts, and the normalizing of
 * configured origins. The public origin comes from a build macro with a fallback. In the default
 * config it is both the only allowed origin and the cloud address, and that config listens on
 * loopback at the local API port.
 */
#include "hub-core/server/hub_config.hpp"

#include <fmt/format.h>

#include "hub-core/net/http_client_url.hpp"
#include "hub-core/util/text.hpp"

#ifndef TAVRO_PUBLIC_WEB_ORIGIN
#define TAVRO_PUBLIC_WEB_ORIGIN "https://tavro.example"
#endif

namespace hub_core::server {

std::string_view public_web_origin() {
  return TAVRO_PUBLIC_WEB_ORIGIN;
}

HubConfig default_hub_config() {
  HubConfig config;
  config.allowed_origins = {std::string(public_web_origin())};
  config.data_dir = "tavro-hub-data";
  config.cloud_origin = std::string(public_web_origin());
  config.listen = {boost::asio::ip::address_v4::loopback(), kLocalApiPort};
  return config;
}

// A bind refused for lack of permission counts as "port in use" too, alongside an address already
// taken.
bool ServerError::is_port_in_use() const {
  const auto* bind = std::get_if<net::BindError>(&error);
  return bind && (bind->kind == net::BindErrorKind::AddressInUse ||
                  bind->kind == net::BindErrorKind::PermissionDenied);
}

std::string server_error_code(const ServerError& error) {
  struct Text {
    std::string operator()(const InvalidServerConfig& e) const {
      return fmt::format("INVALID_SERVER_CONFIG:{}", e.text);
    }
    std::string operator()(const net::BindError& e) const {
      return fmt::format("HUB_BIND_FAILED:{}", net::describe(e));
    }
    std::string operator()(const service::ServiceError& e) const { return service::service_error_code(e); }
    std::string operator()(const cloud::CloudError& e) const { return cloud::fmt_cloud_error(e); }
  };
  // Each alternative of the variant has its own overload, so a new alternative added to
  // `ServerError` will not compile here until it is given a text.
  return std::visit(Text{}, error.error);
}

std::expected<std::string, InvalidServerConfig> normalize_allowed_origin(std::string_view configured) {
  // Blanks around the text are trimmed before parsing, but the error carries the text as
  // configured, untrimmed.
  auto url = net::parse_absolute_url(trim_white_space(configured));
  // Only http and https have an origin a browser page can send; every other
  // scheme is opaque here.
  if (!url || !url->is_http() || url->host.empty()) {
    return std::unexpected(InvalidServerConfig{fmt::format("ORIGIN_INVALID:{}", configured)});
  }
  return url->origin();
}

}  // namespace hub_core::server
