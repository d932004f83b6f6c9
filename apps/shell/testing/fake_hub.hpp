// A stand-in for the hub core in tests of the hub controller and the shell:
// its start can be slow or fail, its one task can ignore the shutdown signal,
// and every step is written down in order ("start {origin}", "started
// {origin}", "stop signal {origin}"). Any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/shell/core/hub_controller.hpp"
#include "apps/shell/testing/deadline.hpp"
#include "hub-core/runtime/watch.hpp"
#include "hub-core/server/hub_core.hpp"

namespace tavro_hub::testing {

class FakeHub {
 public:
  std::chrono::milliseconds start_delay{0};
  // The hub's task then ignores the stop until `release`; a test releases it
  // before it ends, so that no abandoned wait outlives the runtime.
  bool hang_on_shutdown = false;
  std::optional<hub_core::server::ServerError> fail_with;
  // Handed to the controller with every started hub, as a real one's link.
  std::shared_ptr<hub_core::cloud::CloudLink> cloud;

  // The starter keeps a pointer to this hub, which must outlive it.
  HubStarter starter();
  // Port 0 on loopback, this hub as the starter.
  HubControllerOptions options(std::chrono::milliseconds shutdown_limit = std::chrono::seconds(5));

  std::vector<std::string> events() const;
  std::vector<hub_core::server::HubConfig> configs() const;
  void record(std::string event);
  bool saw(std::string_view event) const;
  void release() { release_.send(true); }
  // The process environment as the first start began: nothing may change it
  // while a hub's threads may read it.
  std::vector<std::string> environment_at_first_start() const;

 private:
  boost::asio::awaitable<std::expected<hub_core::server::HubHandle, hub_core::server::ServerError>> start(
      hub_core::server::HubConfig config);
  boost::asio::awaitable<void> run(hub_core::runtime::ShutdownReceiver shutdown, std::string name);

  hub_core::runtime::ShutdownSender release_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<hub_core::server::HubConfig> configs_;
  std::vector<std::string> environment_at_first_start_;
};

// Polls `done` every 10 ms until it holds (true) or the tests' deadline
// passes.
template <typename F>
bool eventually(F done);

// The process environment now, as NAME=value lines in sorted order.
std::vector<std::string> environment();

}  // namespace tavro_hub::testing

#include <thread>

template <typename F>
bool tavro_hub::testing::eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}
