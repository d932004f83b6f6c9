#include "hub-core/testing/running_hub.hpp"

#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"

namespace hub_core::testing {

server::HubConfig test_hub_config(const std::filesystem::path& data_dir) {
  server::HubConfig config = server::default_hub_config();
  config.allowed_origins = {std::string(kTestOrigin)};
  config.data_dir = data_dir;
  config.cloud_origin = "http://127.0.0.1:9";
  config.listen = {boost::asio::ip::address_v4::loopback(), 0};
  config.secret_sealer = std::make_shared<platform::KeyFileSecretSealer>(data_dir.parent_path() / "seal.key");
  config.bridge_dns_sd = std::make_shared<FakeDnsSd>();
  return config;
}

std::shared_ptr<FakeDnsSd> fake_dns_sd(const server::HubConfig& config) {
  return std::dynamic_pointer_cast<FakeDnsSd>(config.bridge_dns_sd);
}

lan::LanConfig test_lan_config(const server::HubConfig& config) {
  lan::LanConfig lan = lan::default_lan_config();
  lan.dns_sd = config.bridge_dns_sd;
  return lan;
}

HubRuntime::HubRuntime(int io_threads, std::size_t pool_threads) : pool_(std::in_place, pool_threads) {
  for (int i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

HubRuntime::~HubRuntime() {
  pool_.reset();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

std::expected<server::HubHandle, server::ServerError> HubRuntime::start(server::HubConfig config) {
  return block_on(server::start_hub_core(std::move(config), executor(), pool()));
}

bool HubRuntime::stop(server::HubHandle handle, std::chrono::milliseconds limit) {
  auto future = boost::asio::co_spawn(io_, server::shutdown_hub(std::move(handle)), boost::asio::use_future);
  return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace hub_core::testing
