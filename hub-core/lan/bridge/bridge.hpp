// The branch bridge's shared state: how this hub PC reaches the branch's
// assigned hub on behalf of the devices that talk to its local API.
//
// One `BranchBridge` exists per running hub core, shared by reference count
// between the local API's bridge routes, every forward and search task and the
// assignment watcher. It holds the hub verified last (`endpoint`, behind an
// async lock), the search lock that keeps searches one at a time, the instant
// of the last DNS-SD browse and the `BridgeStatus` the health reply shows.
// Lock order where two are held: endpoint lock, then status lock. The status
// lock and the browse mutex are plain locks held only to copy or set fields,
// never across a wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/value.hpp"
#include "hub-core/runtime/async_mutex.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::net {
class HttpClient;
}

namespace hub_core::platform {
class DnsSd;
}

namespace hub_core::runtime {
class BlockingPool;
}

namespace hub_core::lan {

struct LanHandles;

inline constexpr std::string_view kBridgeUserAgent = "RurizIziBridge/0.1.0";
inline constexpr std::string_view kVerifiedHubCacheFile = "verified-hub-cache.json";
// What the bridge passes on of one reply of the assigned hub.
inline constexpr std::size_t kBridgeBodyLimit = 2'097'152;

struct BridgeConfig {
  // False gives a bridge that stays "disabled".
  bool enabled = true;
  // One more trusted root, in PEM, for the bridge's clients (tests).
  std::optional<std::string> test_root_ca_pem{};
  std::chrono::milliseconds browse_window{2'000};
  // The connect limit of every bridge client and the limit of one probe.
  std::chrono::milliseconds probe_timeout{2'000};
  std::chrono::milliseconds request_timeout{8'000};
  std::chrono::milliseconds min_browse_interval{1'000};
  // None: the system's DNS-SD service.
  std::shared_ptr<platform::DnsSd> dns_sd{};
  // How long a forward's connection waits idle for the next one; below the
  // LAN server's own 10 s, so the hub never closes one under a request.
  std::chrono::milliseconds keep_alive_idle{8'000};
};

enum class BridgeState { Disabled, Unassigned, Searching, Verified, Unreachable };

// "disabled", "unassigned", "searching", "verified", "unreachable".
std::string_view bridge_state_text(BridgeState state);

struct BridgeStatus {
  BridgeState state = BridgeState::Unassigned;
  std::optional<std::string> verified_addr{};  // "192.168.1.20:43211"
  std::optional<std::string> last_verified_at{};
  std::optional<std::string> last_browse_at{};
  std::optional<std::string> last_error{};
  bool enabled = false;

  bool operator==(const BridgeStatus&) const = default;
};

// The six keys, absent texts as null (sorted, as every built object).
json::Value bridge_status_to_value(const BridgeStatus& status);

// The health reply's object for a hub core without a bridge.
BridgeStatus bridge_absent_status();

// The hub that passed the probe last; lives only in memory.
struct VerifiedEndpoint {
  std::string hub_id;     // trimmed, lower case
  std::string host_name;  // its LAN host name
  boost::asio::ip::tcp::endpoint addr;
  // Pinned to `addr` for `host_name`; every forward to this hub shares it
  // and its kept-alive connections.
  std::shared_ptr<net::HttpClient> client;
};

struct BranchBridge {
  std::filesystem::path cache_path;
  BridgeConfig config;
  std::shared_ptr<platform::DnsSd> dns_sd;
  std::shared_ptr<cloud::CloudLink> cloud;
  // None while the hub core runs without a LAN side.
  std::shared_ptr<const LanHandles> lan_status;
  // Runs the DNS-SD browse; outlives the bridge's searches.
  runtime::BlockingPool* pool = nullptr;
  ClockHandle clock;

  runtime::AsyncMutex endpoint_lock;
  std::optional<VerifiedEndpoint> endpoint;  // under `endpoint_lock`
  runtime::AsyncMutex search_lock;

  std::mutex last_browse_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_browse;

  mutable std::shared_mutex status_mutex;
  BridgeStatus status;
};

// "unassigned" or "searching", by whether the current assignment names a hub.
BridgeState idle_bridge_state(const cloud::CloudLink& cloud);

std::shared_ptr<BranchBridge> new_branch_bridge(BridgeConfig config, std::shared_ptr<cloud::CloudLink> cloud,
                                                std::shared_ptr<const LanHandles> lan_status,
                                                const std::filesystem::path& data_dir,
                                                runtime::BlockingPool& pool, ClockHandle clock);

// A copy of the status, shown as "unassigned" without a verified address
// while the branch has no assigned hub; the stored status stays.
BridgeStatus bridge_status_snapshot(const BranchBridge& bridge);

// Forgets the verified hub: the endpoint, the shown address, and the state
// back to "searching" or "unassigned". The address file stays.
boost::asio::awaitable<void> reset_bridge_endpoint(BranchBridge& bridge);

// A client for one candidate: the bridge's user agent and limits, `host_name`
// pinned to `addr`, the public roots and the test root, no redirects.
// "BRIDGE_TEST_CA_INVALID:{}" for a test root that is not a PEM certificate,
// "BRIDGE_CLIENT_BUILD:{}" when the client cannot be made.
std::expected<std::shared_ptr<net::HttpClient>, std::string> build_bridge_client(
    const BranchBridge& bridge, const std::string& host_name, const boost::asio::ip::tcp::endpoint& addr);

// The hub core's task beside the bridge: resets it on every change of the
// branch assignment until the shutdown or the assignment watch's end.
boost::asio::awaitable<void> watch_bridge_assignment(std::shared_ptr<BranchBridge> bridge,
                                                     cloud::AssignmentReceiver assignment,
                                                     runtime::ShutdownReceiver shutdown);

}  // namespace hub_core::lan
