// POST /pair: pairs this hub with the cloud. The code (and an optional hub
// name) goes to the cloud's pairing call; the credential it grants is saved,
// made current and the old branch assignment dropped, all before the reply.
// Every failure is a 400 whose message is the cloud link's error text, and the
// same text becomes the cloud contact's last error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub-core/cloud/cloud_error.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/net/router.hpp"
#include "hub-core/server/api_state.hpp"

namespace hub_core::server {

inline constexpr std::string_view kPairingPath = "/api/pos/hubs/pairings";
// The whole cloud exchange, connect to the last byte of the reply.
inline constexpr std::chrono::seconds kPairingTimeout{15};

struct PairRequestValues {
  std::string code;
  std::optional<std::string> hub_name;  // none: the cloud request has no `hubName`

  bool operator==(const PairRequestValues&) const = default;
};

// `code`: a text as it is, a number as the JSON writer prints it, true or
// false as their words, anything else (or missing) empty. `hubName`: only a
// non-empty text. Nothing is trimmed or limited: the cloud judges the code.
PairRequestValues pair_request_values(const json::Object& body);

// The cloud request's body: {"code":...} with "hubName" only when named.
std::string pairing_request_json(const PairRequestValues& values);

// The cloud exchange and, once the cloud granted a credential, its save and
// install (`CloudLink::install_paired_credential`, serialised against other
// pairings). Notes the outcome as the link's cloud contact.
boost::asio::awaitable<std::expected<cloud::Credential, cloud::CloudError>> pair_hub(
    std::shared_ptr<cloud::CloudLink> link, PairRequestValues values);

// 200 {"branchId","hubId","hubName"} of the new credential; never its token.
boost::asio::awaitable<ApiResult> api_pair(ApiState state, net::Request& request);

void add_pair_routes(net::Router& router, const ApiState& state);

}  // namespace hub_core::server
