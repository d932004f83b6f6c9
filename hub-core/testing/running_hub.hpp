// A hub core run for tests: an io_context with a few threads and a blocking
// pool that stay up while the test thread talks to the hub over loopback, and
// a configuration on a free port of 127.0.0.1 with a temp data folder, a test
// browser origin and a sealer whose key lives in that folder.
//
// Every wait is bounded, so a start or stop that hangs fails the test instead
// of hanging it. The pool goes before the io_context, as in the hub core.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "hub-core/lan/server/lan_config.hpp"
#include "hub-core/runtime/blocking_pool.hpp"
#include "hub-core/server/hub_core.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"

namespace hub_core::testing {

// The browser origin a test hub admits.
inline constexpr std::string_view kTestOrigin = "https://till.tavro.test";

// Port 0 on 127.0.0.1, `kTestOrigin` allowed, a loopback cloud origin that
// nothing answers, the sealer's key in `data_dir`/../seal.key, a FakeDnsSd
// for the bridge (and for the LAN side through `test_lan_config`).
server::HubConfig test_hub_config(const std::filesystem::path& data_dir);

// The FakeDnsSd that `test_hub_config` put into `config`.
std::shared_ptr<FakeDnsSd> fake_dns_sd(const server::HubConfig& config);

// The LAN defaults with the hub configuration's FakeDnsSd, so that the LAN
// side and the bridge of a test hub share one fake and neither reaches the
// machine's DNS-SD daemon.
lan::LanConfig test_lan_config(const server::HubConfig& config);

// The names of a hub core's or a LAN side's tasks, in the order the stop awaits them.
inline std::vector<std::string_view> task_names(const std::vector<runtime::ServiceTask>& tasks) {
  std::vector<std::string_view> names;
  for (const auto& service : tasks) names.push_back(service.name);
  return names;
}

class HubRuntime {
 public:
  explicit HubRuntime(int io_threads = 2, std::size_t pool_threads = 2);
  ~HubRuntime();
  HubRuntime(const HubRuntime&) = delete;
  HubRuntime& operator=(const HubRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  runtime::BlockingPool& pool() { return *pool_; }

  // Runs `work` on the io threads and waits for it; throws when it does not
  // end within `limit`.
  template <typename T>
  T block_on(boost::asio::awaitable<T> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto future = boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      throw std::runtime_error("hub work did not finish within its limit");
    }
    return future.get();
  }

  std::expected<server::HubHandle, server::ServerError> start(server::HubConfig config);
  // True when the stop completed within `limit`.
  bool stop(server::HubHandle handle, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<runtime::BlockingPool> pool_;
  std::vector<std::thread> threads_;
};

}  // namespace hub_core::testing
