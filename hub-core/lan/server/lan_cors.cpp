#include "hub-core/lan/server/lan_cors.hpp"

#include "hub-core/net/origin_guard.hpp"

namespace hub_core::lan {

net::Layer lan_cors(const LanState& state) {
  return net::cors_layer(net::CorsRules{
      .allowed_origins = state.allowed_origins,
      .allow_methods = "GET, POST, PUT, OPTIONS",
      .allow_headers = "content-type, x-device-token, x-device-id, x-pos-till-id, x-pos-assignment-version",
      .max_age = "600",
      // Other hubs' bridges probe the health without being a browser page.
      .admit_without_origin =
          [](const net::Request& request) {
            return request.method == "GET" && request.path == kLanHealthPath;
          },
  });
}

}  // namespace hub_core::lan
