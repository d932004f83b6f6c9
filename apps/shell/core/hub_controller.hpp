// The shell's one hub core at a time: its state (`HubState`) and the web
// origin it was last started for, each behind its own async mutex.
//
// `start_hub` and `stop_hub` hold the state lock for their whole length, the
// old hub core's shutdown included, so starts, stops and readers of the state
// are served one after the other in the order they asked. Lock order: state,
// then origin; `current_hub_origin` takes only the origin lock, so it never
// waits for a start. All operations run as coroutines on the shell's runtime;
// waiting for a lock suspends the task, never a thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hub-core/runtime/async_mutex.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/server/hub_core.hpp"

namespace tavro_hub {

enum class HubStateKind : std::uint8_t { Starting, Running, PortInUse, Failed, Stopped };

struct HubStarting {};
struct HubRunning {
  hub_core::server::HubHandle handle;
};
struct HubPortInUse {};
struct HubFailed {
  std::string detail;
};
struct HubStopped {};

using HubState = std::variant<HubStarting, HubRunning, HubPortInUse, HubFailed, HubStopped>;

HubStateKind hub_state_kind(const HubState& state);
// "starting", "running", "portInUse", "failed", "stopped".
std::string_view hub_state_name(HubStateKind kind);
// The name as a JSON string.
std::string serialize_hub_state(HubStateKind kind);

// What readers of the state see, copied out under the state lock.
struct HubStatus {
  HubStateKind kind = HubStateKind::Starting;
  std::optional<std::string> failed_detail;
  std::optional<boost::asio::ip::tcp::endpoint> listening_on;
  std::shared_ptr<hub_core::cloud::CloudLink> cloud;
};

inline constexpr std::uint16_t kHubPort = hub_core::server::kLocalApiPort;

using HubStarter = std::function<boost::asio::awaitable<
    std::expected<hub_core::server::HubHandle, hub_core::server::ServerError>>(hub_core::server::HubConfig)>;

struct HubControllerOptions {
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::address_v4::loopback(), kHubPort};
  std::chrono::milliseconds shutdown_limit{5'000};
  // None: `start_hub_core` on the controller's executor and pool. Tests wrap
  // it or put a fake in its place.
  HubStarter starter;
};

// Sends the stop and waits for it, but not past `limit`: a hub core that has
// not stopped by then is left to end on its own. True when it stopped.
boost::asio::awaitable<bool> shutdown_hub_handle(hub_core::server::HubHandle handle,
                                                 std::chrono::milliseconds limit);

class HubController {
 public:
  // The hub core's tasks run on `executor`, its blocking work on `pool`; both
  // outlive the controller's last operation.
  HubController(boost::asio::any_io_executor executor, hub_core::runtime::BlockingPool& pool,
                HubControllerOptions options = {});

  // Never fails: the outcome is the new state, and it is logged.
  boost::asio::awaitable<void> start_hub(std::string origin, std::filesystem::path hub_dir);
  boost::asio::awaitable<void> stop_hub();
  boost::asio::awaitable<std::string> current_hub_origin();
  // Waits for a start or stop in progress and reports its outcome.
  boost::asio::awaitable<HubStatus> status();

  const boost::asio::ip::tcp::endpoint& listen() const { return options_.listen; }

 private:
  boost::asio::awaitable<HubState> attempt_start(const std::string& origin,
                                                 const std::filesystem::path& hub_dir);

  boost::asio::any_io_executor executor_;
  hub_core::runtime::BlockingPool& pool_;
  HubControllerOptions options_;

  hub_core::runtime::AsyncMutex origin_mutex_;
  std::string origin_;
  hub_core::runtime::AsyncMutex state_mutex_;
  HubState state_{HubStarting{}};
};

}  // namespace tavro_hub
