// `LanConfig`: the LAN side's compiled-in settings (relay pacing, certificate
// worker, optional certificate and key files, bind retry, listen address,
// live-store ages, DNS-SD switches). Built once per hub-core start and never
// changed; the LAN start hands each task its own copy of what it needs.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "hub-core/cert/cert_worker.hpp"
#include "hub-core/lan/server/body_parse_gate.hpp"
#include "hub-core/lan/server/lan_server_settings.hpp"
#include "hub-core/lan/store/live_store.hpp"
#include "hub-core/util/clock.hpp"

namespace hub_core::platform {
class DnsSd;
}

namespace hub_core::lan {

inline constexpr std::uint16_t kLanPort = 43211;

struct LanConfig {
  std::vector<std::chrono::milliseconds> relay_backoff;
  std::chrono::milliseconds relay_interval{};
  std::uint32_t relay_device_limit = 0;
  std::uint32_t relay_action_limit = 0;
  // Its clock is also the clock of the certificate status, the resolver and
  // the LAN start's certificate checks; its renew window sizes the status.
  cert::CertWorkerConfig cert_worker;
  // In place of "cert.pem" in the data folder, for the start and the worker alike.
  std::optional<std::filesystem::path> cert_path;
  // A PEM key the start reads in place of "key.enc" and "key.pem"; the worker
  // keeps its sealed "key.enc".
  std::optional<std::filesystem::path> key_path;
  std::chrono::milliseconds bind_retry_initial{};
  std::chrono::milliseconds bind_retry_max{};
  boost::asio::ip::tcp::endpoint listen_addr;
  ClockHandle clock;  // the live store's
  std::int64_t live_retention_ms = 0;
  std::int64_t live_fresh_ms = 0;
  std::int64_t live_skew_ms = 0;
  // None: the system's DNS-SD service.
  std::shared_ptr<platform::DnsSd> dns_sd;
  // Serve only while this hub is the branch's assigned hub.
  bool require_branch_assignment = true;
  bool advertise = true;
  // Advertise this one address instead of the eligible adapter addresses.
  std::optional<boost::asio::ip::address_v4> advertise_ipv4;
  // The most of the listener's connections one device address may hold.
  std::size_t max_connections_per_peer = kLanConnectionsPerPeer;
  // The most request bodies too large for an io thread parsed at once.
  std::size_t body_parses = kDefaultBodyParses;
};

// Relay 2, 4, 8, 15, 30, 60 s after failures, 5 s after a good pass, 10
// devices of 50 actions; the certificate worker's defaults; bind retry 2 s doubling to
// 30 s; 0.0.0.0:43211; live rows kept 24 h, fresh for 1 min, 5 min of clock
// skew allowed; the system clock; DNS-SD on; assignment required; 16
// connections per device address; two large bodies parsed at once.
LanConfig default_lan_config();

// The three live ages in the live store's order: retention, fresh, skew.
LiveStoreSettings live_store_settings(const LanConfig& config);

}  // namespace hub_core::lan
