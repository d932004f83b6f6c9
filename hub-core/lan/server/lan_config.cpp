/*
 * Gives the LAN side's defaults and maps its live-store ages into LiveStoreSettings.
 */
#include "hub-core/lan/server/lan_config.hpp"

namespace hub_core::lan {

using std::chrono::seconds;

// Unset fields keep LanConfig's own defaults: no DNS-SD service (the system's), assignment
// required, advertising on, no fixed address.
LanConfig default_lan_config() {
  LanConfig config;
  config.relay_backoff = {seconds(2), seconds(4), seconds(8), seconds(15), seconds(30), seconds(60)};
  config.relay_interval = seconds(5);
  config.relay_device_limit = 10;
  config.relay_action_limit = 50;
  config.cert_worker = cert::default_cert_worker_config();
  config.bind_retry_initial = seconds(2);
  config.bind_retry_max = seconds(30);
  config.listen_addr = {boost::asio::ip::address_v4::any(), kLanPort};
  config.clock = std::make_shared<SystemClock>();
  // 86'400'000 ms is 24 h, 60'000 is 1 min and 300'000 is 5 min.
  config.live_retention_ms = 86'400'000;
  config.live_fresh_ms = 60'000;
  config.live_skew_ms = 300'000;
  return config;
}

LiveStoreSettings live_store_settings(const LanConfig& config) {
  return LiveStoreSettings{
      .window_ms = config.live_retention_ms,
      .fresh_ms = config.live_fresh_ms,
      .skew_ms = config.live_skew_ms,
  };
}

}  // namespace hub_core::lan
