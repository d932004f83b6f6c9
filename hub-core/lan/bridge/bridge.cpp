/*
 * Builds and maintains the shared branch bridge: construction with defaults, status snapshots and
 * their JSON form, a pinned client for one candidate hub, and forgetting the verified endpoint.
 * The assignment watcher calls reset_bridge_endpoint on each assignment change. That reset takes
 * the endpoint lock and then the status lock, and moves the state back to searching or unassigned.
 * A snapshot copies the status under a shared lock, then masks the copy against the current cloud
 * assignment without touching the stored status.
 */
#include "hub-core/lan/bridge/bridge.hpp"

#include <fmt/format.h>
#include <openssl/pem.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hub-core/cert/openssl_util.hpp"
#include "hub-core/lan/dnssd/discovery.hpp"
#include "hub-core/net/http_client.hpp"
#include "hub-core/platform/dns_sd.hpp"

namespace hub_core::lan {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Only checks that an assignment names a hub; unlike check_bridge_target, it does not compare the
// assignment's branch with the credential's.
bool names_assigned_hub(const std::optional<cloud::BranchHubAssignment>& assignment) {
  return assignment && assignment->assigned_hub_id.has_value();
}

}  // namespace

std::string_view bridge_state_text(BridgeState state) {
  switch (state) {
    case BridgeState::Disabled: return "disabled";
    case BridgeState::Unassigned: return "unassigned";
    case BridgeState::Searching: return "searching";
    case BridgeState::Verified: return "verified";
    case BridgeState::Unreachable: return "unreachable";
  }
  // Reached only for a value outside the five enumerators.
  return "unassigned";
}

json::Value bridge_status_to_value(const BridgeStatus& status) {
  json::Object object;
  object.insert_or_assign("enabled", status.enabled);
  object.insert_or_assign("lastBrowseAt", text_or_null(status.last_browse_at));
  object.insert_or_assign("lastError", text_or_null(status.last_error));
  object.insert_or_assign("lastVerifiedAt", text_or_null(status.last_verified_at));
  object.insert_or_assign("state", std::string(bridge_state_text(status.state)));
  object.insert_or_assign("verifiedAddr", text_or_null(status.verified_addr));
  return json::Value(std::move(object));
}

BridgeStatus bridge_absent_status() {
  return BridgeStatus{.state = BridgeState::Unassigned, .enabled = false};
}

BridgeState idle_bridge_state(const cloud::CloudLink& cloud) {
  return names_assigned_hub(cloud.current_assignment()) ? BridgeState::Searching : BridgeState::Unassigned;
}

std::shared_ptr<BranchBridge> new_branch_bridge(BridgeConfig config, std::shared_ptr<cloud::CloudLink> cloud,
                                                std::shared_ptr<const LanHandles> lan_status,
                                                const std::filesystem::path& data_dir,
                                                runtime::BlockingPool& pool, ClockHandle clock) {
  auto bridge = std::make_shared<BranchBridge>();
  // Every read of config and cloud comes before they are moved into the bridge: dns_sd, enabled
  // and idle_bridge_state(*cloud) would otherwise see moved-from objects. The pool is kept as a
  // raw pointer, so the caller's pool must outlive the bridge.
  bridge->dns_sd = config.dns_sd ? config.dns_sd : default_dns_sd();
  bridge->status.state = config.enabled ? idle_bridge_state(*cloud) : BridgeState::Disabled;
  bridge->status.enabled = config.enabled;
  bridge->cache_path = data_dir / kVerifiedHubCacheFile;
  bridge->config = std::move(config);
  bridge->cloud = std::move(cloud);
  bridge->lan_status = std::move(lan_status);
  bridge->pool = &pool;
  bridge->clock = clock ? std::move(clock) : system_clock();
  return bridge;
}

BridgeStatus bridge_status_snapshot(const BranchBridge& bridge) {
  BridgeStatus copy;
  {
    std::shared_lock lock(bridge.status_mutex);
    copy = bridge.status;
  }
  // The assignment is read after the status lock is released. A disabled bridge keeps showing
  // disabled; an enabled one without an assigned hub shows unassigned and no address, even while
  // the stored state says verified.
  if (bridge.config.enabled && !names_assigned_hub(bridge.cloud->current_assignment())) {
    copy.state = BridgeState::Unassigned;
    copy.verified_addr.reset();
  }
  return copy;
}

boost::asio::awaitable<void> reset_bridge_endpoint(BranchBridge& bridge) {
  // Endpoint lock first, then status lock, the order every holder of both keeps; the endpoint
  // guard stays held until the coroutine ends.
  auto endpoint_guard = co_await bridge.endpoint_lock.lock();
  bridge.endpoint.reset();
  std::unique_lock status_lock(bridge.status_mutex);
  bridge.status.verified_addr.reset();
  // A disabled bridge keeps its Disabled state; only the address is cleared.
  if (bridge.config.enabled) bridge.status.state = idle_bridge_state(*bridge.cloud);
}

std::expected<std::shared_ptr<net::HttpClient>, std::string> build_bridge_client(
    const BranchBridge& bridge, const std::string& host_name, const boost::asio::ip::tcp::endpoint& addr) {
  net::HttpClientConfig config;
  config.user_agent = std::string(kBridgeUserAgent);
  config.connect_timeout = bridge.config.probe_timeout;
  config.request_timeout = bridge.config.request_timeout;
  config.pinned = net::PinnedHost{host_name, addr.address()};
  config.keep_alive_idle = bridge.config.keep_alive_idle;
  config.body_limit = kBridgeBodyLimit;
  if (const auto& pem = bridge.config.test_root_ca_pem) {
    // Read here first, so a bad root is named as such rather than as a
    // client that could not be built.
    auto bio = cert::read_bio(*pem);
    // Only the first certificate in the PEM is read for this check; the whole PEM text is then
    // passed on as an extra root.
    cert::OwnedX509 root(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!root) {
      return std::unexpected(
          fmt::format("BRIDGE_TEST_CA_INVALID:{}", cert::openssl_error_text("no PEM certificate")));
    }
    config.extra_root_pems.push_back(*pem);
  }
  auto client = net::HttpClient::create(std::move(config));
  // Any other failure to build the client comes back as BRIDGE_CLIENT_BUILD with its text.
  if (!client) return std::unexpected(fmt::format("BRIDGE_CLIENT_BUILD:{}", client.error()));
  return std::move(*client);
}

boost::asio::awaitable<void> watch_bridge_assignment(std::shared_ptr<BranchBridge> bridge,
                                                     cloud::AssignmentReceiver assignment,
                                                     runtime::ShutdownReceiver shutdown) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    // Checked before each wait, so a shutdown signalled while a reset ran ends the loop at once.
    if (shutdown.borrow()) co_return;
    // Whichever finishes first wins and the other wait is cancelled; the variant's index tells
    // which one it was.
    auto woken = co_await (assignment.changed() || runtime::wait_for_shutdown(shutdown));
    if (woken.index() == 1) co_return;
    if (!std::get<0>(woken)) co_return;  // the assignment watch closed
    co_await reset_bridge_endpoint(*bridge);
  }
}

}  // namespace hub_core::lan
