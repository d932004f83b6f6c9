/*
 * Finds and verifies the address of the assigned hub for the bridge. refresh_bridge_endpoint holds
 * the search lock for the whole search. It returns the cached endpoint when that is for the same
 * hub and is not the address that just failed. Otherwise it tries, in order, this PC's own
 * listener on loopback, the remembered address, then the addresses a DNS-SD browse returns. A
 * candidate is accepted only if it passes tls_probe; adopt_verified_endpoint stores the first one
 * that does in the endpoint, the address cache and the status. A search that finds nothing records
 * the bridge as Unreachable with the last failure.
 */
#include "hub-core/lan/bridge/bridge_search.hpp"

#include <fmt/format.h>

#include "hub-core/cert/lan_host.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/lan/dnssd/bridge_browse.hpp"
#include "hub-core/lan/dnssd/eligible_ipv4.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/platform/dns_sd.hpp"
#include "hub-core/util/text.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {

namespace {

using boost::asio::ip::tcp;

// The port of this PC's LAN listener, when this hub is the assigned one and
// listens: the one loopback address the bridge may use without a fake.
std::optional<std::uint16_t> own_listener_port(const BranchBridge& bridge) {
  // No listener port unless this hub is the assigned one and its listen state reports listening.
  if (!bridge.cloud->is_assigned_branch_hub() || !bridge.lan_status || !bridge.lan_status->listen_state) {
    return std::nullopt;
  }
  const auto state = lan_listen_status(*bridge.lan_status->listen_state);
  const auto* listening = std::get_if<LanListening>(&state);
  if (!listening) return std::nullopt;
  return listening->addr.port();
}

bool loopback_allowed(const BranchBridge& bridge, const tcp::endpoint& candidate) {
  if (bridge.dns_sd->allow_loopback_candidates()) return true;
  const auto port = own_listener_port(bridge);
  return port && candidate.address() == boost::asio::ip::address_v4::loopback() && candidate.port() == *port;
}

void record_unreachable(BranchBridge& bridge, const std::string& failure) {
  std::unique_lock lock(bridge.status_mutex);
  bridge.status.state = BridgeState::Unreachable;
  // The verified address is cleared so the status never shows an address the bridge no longer
  // holds.
  bridge.status.verified_addr.reset();
  bridge.status.last_error = failure;
}

// True when a browse may start now; it then counts as the last one.
bool pass_browse_gate(BranchBridge& bridge) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(bridge.last_browse_mutex);
  // No new browse starts within min_browse_interval of the last one. Passing stamps the time
  // before the browse runs, so a browse that fails still counts toward the spacing.
  if (bridge.last_browse && now - *bridge.last_browse < bridge.config.min_browse_interval) return false;
  bridge.last_browse = now;
  return true;
}

void record_browse_start(BranchBridge& bridge) {
  std::unique_lock lock(bridge.status_mutex);
  bridge.status.last_browse_at = format_utc_ms(bridge.clock->now_ms());
  // A bridge that still shows a verified address keeps its state during the browse.
  if (!bridge.status.verified_addr) bridge.status.state = BridgeState::Searching;
}

}  // namespace

bool bridge_candidate_allowed(const tcp::endpoint& addr, bool loopback) {
  if (!addr.address().is_v4() || addr.port() == 0) return false;
  const auto v4 = addr.address().to_v4();
  if (is_private_lan_ipv4(v4)) return true;
  return loopback && (v4.to_uint() >> 24) == 127;
}

boost::asio::awaitable<std::expected<std::shared_ptr<net::HttpClient>, std::string>> tls_probe(
    const BranchBridge& bridge, const tcp::endpoint& candidate, const std::string& host_name,
    const std::string& hub_id) {
  if (!bridge_candidate_allowed(candidate, loopback_allowed(bridge, candidate))) {
    co_return std::unexpected(std::string("CANDIDATE_ADDR_REJECTED"));
  }
  // The client is bound to the host name and the candidate address; if it cannot be built, its
  // failure text becomes the probe's error.
  auto client = build_bridge_client(bridge, host_name, candidate);
  if (!client) co_return std::unexpected(std::move(client.error()));

  net::HttpRequest request;
  request.url = fmt::format("https://{}:{}/lan/v1/health", host_name, candidate.port());
  request.timeout = bridge.config.probe_timeout;
  auto reply = co_await (*client)->send(std::move(request));
  if (!reply) {
    if (reply.error().kind == net::HttpClientErrorKind::Timeout) {
      co_return std::unexpected(std::string("TLS_PROBE_TIMEOUT"));
    }
    co_return std::unexpected(fmt::format("TLS_PROBE_FAILED:{}", reply.error().message));
  }
  // Any non-2xx status fails; for example, a 404 gives TLS_PROBE_HTTP_404.
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("TLS_PROBE_HTTP_{}", reply->status));
  }
  if (reply->body_error) co_return std::unexpected(std::string("TLS_PROBE_INVALID_JSON"));
  auto health = json::parse_json(reply->body);
  if (!health) co_return std::unexpected(std::string("TLS_PROBE_INVALID_JSON"));
  if (!health->is_object() || !json::json_flag_is_true(health->as_object(), "ok")) {
    co_return std::unexpected(std::string("TLS_PROBE_NOT_OK"));
  }
  const json::Value* named = health->as_object().find("hubId");
  // A hubId naming another hub is refused, compared case-insensitively. A body without a string
  // hubId passes this check.
  if (named && named->is_string() && ascii_lower(named->as_string()) != ascii_lower(hub_id)) {
    co_return std::unexpected(std::string("TLS_PROBE_HUB_ID_MISMATCH"));
  }
  co_return std::move(*client);
}

boost::asio::awaitable<VerifiedEndpoint> adopt_verified_endpoint(
    BranchBridge& bridge, const std::string& hub_id, const std::string& host_name, const tcp::endpoint& addr,
    std::shared_ptr<net::HttpClient> client, const model::CacheKey& key) {
  VerifiedEndpoint endpoint{hub_id, host_name, addr, std::move(client)};
  {
    // The endpoint is set under its own lock, which is released before the cache and the status
    // are written.
    auto guard = co_await bridge.endpoint_lock.lock();
    bridge.endpoint = endpoint;
  }
  save_verified_hub_cache(bridge, key, addr);
  std::unique_lock lock(bridge.status_mutex);
  bridge.status.state = BridgeState::Verified;
  bridge.status.verified_addr = net::endpoint_text(addr);
  bridge.status.last_verified_at = format_utc_ms(bridge.clock->now_ms());
  bridge.status.last_error.reset();
  co_return endpoint;
}

boost::asio::awaitable<SearchResult> refresh_bridge_endpoint(std::shared_ptr<BranchBridge> bridge,
                                                             std::string hub_id, model::CacheKey key,
                                                             std::optional<tcp::endpoint> failed) {
  const std::string host_name = cert::lan_hostname(hub_id);
  // Held across the probes and the browse, so searches run one at a time and a later search can
  // reuse what an earlier one found.
  auto search_guard = co_await bridge->search_lock.lock();
  {
    auto guard = co_await bridge->endpoint_lock.lock();
    // Reuse needs the same hub id and an address other than the failed one; anything else is
    // cleared before searching.
    if (bridge->endpoint && bridge->endpoint->hub_id == hub_id &&
        (!failed || *failed != bridge->endpoint->addr)) {
      co_return *bridge->endpoint;
    }
    bridge->endpoint.reset();
  }

  std::vector<tcp::endpoint> candidates;
  // Starts as the generic code and takes each failing probe's or browse's error, so the reply
  // names the last failure.
  std::string last_failure(kBranchHubUnreachable);
  auto try_candidate =
      [&](tcp::endpoint candidate) -> boost::asio::awaitable<std::optional<VerifiedEndpoint>> {
    // Recorded before probing, so the browse step never probes an address already tried in this
    // search.
    candidates.push_back(candidate);
    auto client = co_await tls_probe(*bridge, candidate, host_name, hub_id);
    if (!client) {
      last_failure = std::move(client.error());
      co_return std::nullopt;
    }
    co_return co_await adopt_verified_endpoint(*bridge, hub_id, host_name, candidate, std::move(*client),
                                               key);
  };
  auto tried = [&](const tcp::endpoint& addr) {
    return std::find(candidates.begin(), candidates.end(), addr) != candidates.end();
  };

  std::vector<tcp::endpoint> known;
  // This PC's own listener is tried first.
  if (const auto port = own_listener_port(*bridge)) {
    known.emplace_back(boost::asio::ip::address_v4::loopback(), *port);
  }
  // The cached address is skipped when it is the one that just failed or is already listed.
  if (const auto remembered = load_verified_hub_cache(*bridge, key);
      remembered && remembered != failed &&
      std::find(known.begin(), known.end(), *remembered) == known.end()) {
    known.push_back(*remembered);
  }
  for (const auto& candidate : known) {
    auto adopted = co_await try_candidate(candidate);
    if (adopted) co_return std::move(*adopted);
  }

  // When the gate blocks a browse, the search goes straight to Unreachable with the last probe
  // failure.
  if (pass_browse_gate(*bridge)) {
    record_browse_start(*bridge);
    auto browsed =
        co_await browse_branch_hub(bridge->dns_sd, *bridge->pool, hub_id, bridge->config.browse_window);
    if (!browsed) {
      last_failure = std::move(browsed.error());
    } else {
      for (const auto& hub : *browsed) {
        if (tried(hub.addr)) continue;
        auto adopted = co_await try_candidate(hub.addr);
        if (adopted) co_return std::move(*adopted);
      }
    }
  }
  // Reached when every candidate failed or no browse ran.
  record_unreachable(*bridge, last_failure);
  co_return std::unexpected(std::move(last_failure));
}

}  // namespace hub_core::lan
