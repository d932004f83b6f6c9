#include "apps/shell/testing/fake_hub.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"

namespace tavro_hub::testing {
namespace asio = boost::asio;
namespace server = hub_core::server;

HubStarter FakeHub::starter() {
  return [this](server::HubConfig config) { return start(std::move(config)); };
}

HubControllerOptions FakeHub::options(std::chrono::milliseconds shutdown_limit) {
  HubControllerOptions options;
  options.listen = {asio::ip::address_v4::loopback(), 0};
  options.shutdown_limit = shutdown_limit;
  options.starter = starter();
  return options;
}

std::vector<std::string> environment() {
  std::vector<std::string> lines;
  for (char** entry = ::environ; *entry != nullptr; ++entry) lines.emplace_back(*entry);
  std::ranges::sort(lines);
  return lines;
}

std::vector<std::string> FakeHub::environment_at_first_start() const {
  std::lock_guard lock(mutex_);
  return environment_at_first_start_;
}

std::vector<std::string> FakeHub::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<server::HubConfig> FakeHub::configs() const {
  std::lock_guard lock(mutex_);
  return configs_;
}

void FakeHub::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

bool FakeHub::saw(std::string_view event) const {
  for (const auto& e : events())
    if (e == event) return true;
  return false;
}

asio::awaitable<std::expected<server::HubHandle, server::ServerError>> FakeHub::start(
    server::HubConfig config) {
  const std::string name = config.allowed_origins.empty() ? "" : config.allowed_origins.front();
  {
    std::lock_guard lock(mutex_);
    if (configs_.empty()) environment_at_first_start_ = environment();
    configs_.push_back(config);
  }
  record("start " + name);
  if (start_delay.count() > 0) co_await hub_core::testing::sleep_for(start_delay);
  if (fail_with) co_return std::unexpected(*fail_with);
  server::HubHandle handle;
  handle.local_addr = config.listen;
  handle.cloud = cloud;
  // Fetched before the braces (runtime/blocking_pool.hpp).
  auto executor = co_await asio::this_coro::executor;
  handle.tasks.push_back(
      {"run_api_server", hub_core::runtime::spawn_task(executor, run(handle.shutdown.subscribe(), name))});
  record("started " + name);
  co_return handle;
}

asio::awaitable<void> FakeHub::run(hub_core::runtime::ShutdownReceiver shutdown, std::string name) {
  co_await hub_core::runtime::wait_for_shutdown(std::move(shutdown));
  record("stop signal " + name);
  if (hang_on_shutdown) {
    co_await hub_core::runtime::wait_for_shutdown(release_.subscribe());
    record("released " + name);
  }
}

}  // namespace tavro_hub::testing
