// The shell's own client of the local API: one HTTP/1.1 request per TCP
// connection ("Connection: close"), a JSON body out, a JSON object back, and
// every failure folded into one error text the commands pass on unchanged
// ("INVALID_REQUEST", "HUB_UNREACHABLE", "HUB_BAD_RESPONSE", the reply's own
// `message`, "HUB_REQUEST_FAILED"). No state; calls run on the async runtime,
// any number at once. The reply is read up to 1 MiB, within the request's
// time limit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "hub-core/json/value.hpp"

namespace tavro_hub {

inline constexpr std::size_t kHubReplyLimit = 1'048'576;

struct HubRequest {
  std::chrono::milliseconds timeout{5'000};
  boost::asio::ip::tcp::endpoint addr;
  std::string origin;
  std::string method;
  std::string path;
  // Borrowed; sent as compact JSON when present.
  const hub_core::json::Value* body = nullptr;
};

using HubReply = std::expected<hub_core::json::Value, std::string>;

boost::asio::awaitable<HubReply> call_hub_api(HubRequest request);

// The reply bytes as read: the JSON object of a 2xx reply, or the error text.
HubReply parse_hub_response(std::string_view bytes);

}  // namespace tavro_hub
