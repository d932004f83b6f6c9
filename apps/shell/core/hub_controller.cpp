#include "apps/shell/core/hub_controller.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <type_traits>
#include <variant>

#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/util/durable_folder.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace server = hub_core::server;
using namespace asio::experimental::awaitable_operators;

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::hub");
  return logger;
}

template <HubStateKind kind, typename Alternative>
constexpr bool kind_names =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), HubState>, Alternative>;

}  // namespace

// The kinds number the state's alternatives in their order.
static_assert(std::variant_size_v<HubState> == 5 && kind_names<HubStateKind::Starting, HubStarting> &&
              kind_names<HubStateKind::Running, HubRunning> &&
              kind_names<HubStateKind::PortInUse, HubPortInUse> &&
              kind_names<HubStateKind::Failed, HubFailed> && kind_names<HubStateKind::Stopped, HubStopped>);

HubStateKind hub_state_kind(const HubState& state) {
  return static_cast<HubStateKind>(state.index());
}

std::string_view hub_state_name(HubStateKind kind) {
  switch (kind) {
    case HubStateKind::Starting: return "starting";
    case HubStateKind::Running: return "running";
    case HubStateKind::PortInUse: return "portInUse";
    case HubStateKind::Failed: return "failed";
    case HubStateKind::Stopped: return "stopped";
  }
  return "failed";
}

std::string serialize_hub_state(HubStateKind kind) {
  return fmt::format("\"{}\"", hub_state_name(kind));
}

asio::awaitable<bool> shutdown_hub_handle(server::HubHandle handle, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  // A task of its own, so that losing the race below abandons the shutdown
  // where it stands instead of cancelling it.
  auto shutdown = hub_core::runtime::spawn_task(executor, server::shutdown_hub(std::move(handle)));
  asio::steady_timer timer(executor, limit);
  auto first = co_await (shutdown.join() || timer.async_wait(asio::use_awaitable));
  enum Operand : std::size_t { ByShutdown, ByLimit };  // the race's operands, in order
  co_return first.index() == ByShutdown;
}

HubController::HubController(asio::any_io_executor executor, hub_core::runtime::BlockingPool& pool,
                             HubControllerOptions options)
    : executor_(std::move(executor)), pool_(pool), options_(std::move(options)) {
  if (!options_.starter) {
    options_.starter = [executor = executor_, &pool](server::HubConfig config) {
      return server::start_hub_core(std::move(config), executor, pool);
    };
  }
}

asio::awaitable<void> HubController::start_hub(std::string origin, fs::path hub_dir) {
  auto state_guard = co_await state_mutex_.lock();
  HubState previous = std::exchange(state_, HubStarting{});
  if (auto* running = std::get_if<HubRunning>(&previous)) {
    co_await shutdown_hub_handle(std::move(running->handle), options_.shutdown_limit);
  }
  previous = HubStarting{};
  {
    // Before the attempt: the hub client's Origin follows the latest start,
    // whether it succeeds or not.
    auto origin_guard = co_await origin_mutex_.lock();
    origin_ = origin;
  }
  HubState outcome = co_await attempt_start(origin, hub_dir);
  if (const auto* running = std::get_if<HubRunning>(&outcome)) {
    log().info(fmt::format("hub listening on {}", hub_core::net::endpoint_text(running->handle.local_addr)));
  } else if (std::holds_alternative<HubPortInUse>(outcome)) {
    log().warn(fmt::format("hub port {} is in use; the printer helper is not running", kHubPort));
  } else if (const auto* failed = std::get_if<HubFailed>(&outcome)) {
    log().error(fmt::format("hub failed to start: {}", failed->detail));
  }
  state_ = std::move(outcome);
}

namespace {

// The compiled-in defaults with the shell's origin, folder and address, and
// always the LAN side.
server::HubConfig shell_hub_config(const std::string& origin, const fs::path& hub_dir,
                                   const asio::ip::tcp::endpoint& listen) {
  server::HubConfig config = server::default_hub_config();
  config.allowed_origins = {origin};
  config.data_dir = hub_dir;
  config.cloud_origin = origin;
  config.listen = listen;
  config.lan = hub_core::lan::default_lan_config();
  return config;
}

}  // namespace

asio::awaitable<HubState> HubController::attempt_start(const std::string& origin, const fs::path& hub_dir) {
  auto make_folder = [hub_dir] {
    auto made = hub_core::create_private_folders(hub_dir);
    return made ? std::error_code() : made.error();
  };
  auto made = co_await pool_.run(std::move(make_folder));
  if (!made) co_return HubFailed{made.error().message};
  if (*made) co_return HubFailed{made->message()};

  auto config = shell_hub_config(origin, hub_dir, options_.listen);
  auto started = co_await options_.starter(std::move(config));
  if (started) co_return HubRunning{std::move(*started)};
  if (started.error().is_port_in_use()) co_return HubPortInUse{};
  co_return HubFailed{server::server_error_code(started.error())};
}

asio::awaitable<void> HubController::stop_hub() {
  auto state_guard = co_await state_mutex_.lock();
  HubState previous = std::exchange(state_, HubStopped{});
  if (auto* running = std::get_if<HubRunning>(&previous)) {
    co_await shutdown_hub_handle(std::move(running->handle), options_.shutdown_limit);
  }
}

asio::awaitable<std::string> HubController::current_hub_origin() {
  auto origin_guard = co_await origin_mutex_.lock();
  co_return origin_;
}

asio::awaitable<HubStatus> HubController::status() {
  auto state_guard = co_await state_mutex_.lock();
  HubStatus status;
  status.kind = hub_state_kind(state_);
  if (const auto* failed = std::get_if<HubFailed>(&state_)) status.failed_detail = failed->detail;
  if (const auto* running = std::get_if<HubRunning>(&state_)) {
    status.listening_on = running->handle.local_addr;
    status.cloud = running->handle.cloud;
  }
  co_return status;
}

}  // namespace tavro_hub
