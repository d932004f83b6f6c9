// The relay's one request per pass: the batch objects of up to a pass's
// devices, posted to the cloud under the hub's credential, the reply given back
// as JSON for the relay to read. Every outcome, a missing credential
// included, is noted in the link's contact record.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/value.hpp"

namespace hub_core::cloud {

inline constexpr std::chrono::milliseconds kRelayRequestTimeout{60'000};

// "/api/pos/hubs/{hubId}/relay/actions", the hub id as one path segment.
std::string relay_actions_path(std::string_view hub_id);

boost::asio::awaitable<std::expected<json::Value, CloudError>> send_relay_batches(
    CloudLink& link, json::Array batches, std::chrono::milliseconds timeout = kRelayRequestTimeout);

}  // namespace hub_core::cloud
