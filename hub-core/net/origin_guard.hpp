// The browser-origin guard in front of an HTTP API.
//
// Admits a request only when its first `Origin` header is, byte for byte, one
// of the allowed origins (no trimming, case folding or normalising), answers
// preflights (OPTIONS) itself without routing, and marks every admitted reply
// with `access-control-allow-origin` and `vary: Origin`. A refusal is 403
// {"message":"FORBIDDEN"} without cross-origin headers, so a page cannot read
// it. The allowed set is fixed while the API runs and is read without locks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "hub-core/net/http_server_message.hpp"

namespace hub_core::net {

using OriginSet = std::set<std::string, std::less<>>;

struct CorsRules {
  std::shared_ptr<const OriginSet> allowed_origins;
  std::string allow_methods;
  std::string allow_headers;
  std::optional<std::string> max_age;  // sent on preflights when present
  // A request without `Origin` that this admits passes unmarked; others are refused.
  std::function<bool(const Request&)> admit_without_origin;
};

Layer cors_layer(CorsRules rules);

// The guard's refusal: 403 {"message":"FORBIDDEN"}, no cross-origin headers.
Response cors_forbidden();

// The guard of the local API on 127.0.0.1.
Layer api_cors(std::shared_ptr<const OriginSet> allowed_origins);

}  // namespace hub_core::net
