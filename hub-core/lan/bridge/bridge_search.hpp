// Finding the branch's assigned hub and proving it is that hub.
//
// `refresh_bridge_endpoint` reuses the endpoint verified earlier, or tries
// this PC's own LAN listener (when this hub is the assigned one) and the
// remembered address, and only then browses DNS-SD; each candidate must pass
// `tls_probe`: `/lan/v1/health` over TLS, with a certificate valid for the
// hub's LAN host name and a reply that names the hub. The first that passes
// becomes the bridge's endpoint. Searches run one at a time under the
// bridge's search lock; each tries a candidate at most once and browses at
// most once. Run a search as a task of its own: it runs to its end even if
// whoever waited for it went away.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/model/addr_cache.hpp"

namespace hub_core::lan {

using SearchResult = std::expected<VerifiedEndpoint, std::string>;

// The search's failure text when nothing was tried at all.
inline constexpr std::string_view kBranchHubUnreachable = "BRANCH_HUB_UNREACHABLE";

// The address rule of a candidate: IPv4 in 10/8, 172.16/12 or 192.168/16, or
// in 127/8 when `loopback_allowed`; never IPv6 or port 0.
bool bridge_candidate_allowed(const boost::asio::ip::tcp::endpoint& addr, bool loopback_allowed);

// The client built for `candidate`, once it answered as `hub_id`; else one of
// "CANDIDATE_ADDR_REJECTED", "BRIDGE_TEST_CA_INVALID:{}",
// "BRIDGE_CLIENT_BUILD:{}", "TLS_PROBE_TIMEOUT", "TLS_PROBE_FAILED:{}",
// "TLS_PROBE_HTTP_{}", "TLS_PROBE_INVALID_JSON", "TLS_PROBE_NOT_OK",
// "TLS_PROBE_HUB_ID_MISMATCH".
boost::asio::awaitable<std::expected<std::shared_ptr<net::HttpClient>, std::string>> tls_probe(
    const BranchBridge& bridge, const boost::asio::ip::tcp::endpoint& candidate, const std::string& host_name,
    const std::string& hub_id);

// Makes the candidate the bridge's endpoint, remembers it in the address file
// and shows it as verified.
boost::asio::awaitable<VerifiedEndpoint> adopt_verified_endpoint(BranchBridge& bridge,
                                                                 const std::string& hub_id,
                                                                 const std::string& host_name,
                                                                 const boost::asio::ip::tcp::endpoint& addr,
                                                                 std::shared_ptr<net::HttpClient> client,
                                                                 const model::CacheKey& key);

// `hub_id` is trimmed and lower case. `failed`: where a forward to this hub
// just failed; that endpoint and that remembered address are not used again.
// The error is the last candidate's failure, the browse's error, or
// "BRANCH_HUB_UNREACHABLE".
boost::asio::awaitable<SearchResult> refresh_bridge_endpoint(
    std::shared_ptr<BranchBridge> bridge, std::string hub_id, model::CacheKey key,
    std::optional<boost::asio::ip::tcp::endpoint> failed);

}  // namespace hub_core::lan
