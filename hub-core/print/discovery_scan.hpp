// The asynchronous half of printer discovery: the LAN probe of the raw printing port, and the whole
// discovery request with the installed listing beside it.
//
// Run these on the hub's io_context; the spooler and adapter listings go to the blocking pool given. A
// scan keeps nothing after it returns: every probe it started has ended or been cancelled by then.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <variant>

#include "hub-core/print/discovery.hpp"

namespace hub_core::print {

struct LanScanConfig {
  std::uint16_t port = kPrinterPort;
  std::chrono::milliseconds probe_timeout{400};  // counted from the moment a probe may connect
  std::size_t permits = 256;                     // probes connecting at the same time
  std::chrono::milliseconds deadline{3000};      // the whole probe, counted from its start
};

class PortProber {
 public:
  virtual ~PortProber() = default;
  // True once a TCP connection to host:port is established (and at once closed, unused); false when it
  // is refused or fails. The scan bounds each probe and cancels it on time-out: it must give way to
  // cancellation.
  virtual boost::asio::awaitable<bool> probe(boost::asio::ip::address_v4 host, std::uint16_t port) const = 0;
};

// Plain TCP connects.
std::shared_ptr<const PortProber> tcp_port_prober();

// Probes the candidates in order, at most `permits` at a time; a probe that has not connected within
// `probe_timeout`, or by the deadline, counts as not found. Returns the found hosts in finding order.
boost::asio::awaitable<std::vector<boost::asio::ip::address_v4>> probe_candidates(
    std::vector<boost::asio::ip::address_v4> candidates, std::shared_ptr<const PortProber> prober,
    LanScanConfig config);

// The LAN half: subnets from the adapters (on the blocking pool; a listing that dies scans nothing), their
// hosts probed, the found ones as "network_tcp" printers. Never fails.
boost::asio::awaitable<std::vector<LocalPrinter>> scan_lan_printers(
    boost::asio::any_io_executor blocking_pool, std::shared_ptr<const platform::AdapterSource> adapters,
    std::shared_ptr<const PortProber> prober, LanScanConfig config = {});

struct DiscoverySources {
  std::shared_ptr<const platform::Spooler> spooler;
  std::shared_ptr<const platform::AdapterSource> adapters;
  std::shared_ptr<const PortProber> prober;
  LanScanConfig scan;
};

// CUPS, the Linux adapter list and TCP probes.
DiscoverySources system_discovery_sources();

// The installed listing's job ended without a result.
struct DiscoveryTaskFailed {
  bool operator==(const DiscoveryTaskFailed&) const = default;
};

using DiscoveryFailure = std::variant<DiscoveryError, DiscoveryTaskFailed>;

// Lists the spooler (on the blocking pool) and scans the LAN at the same time and waits for both. A
// failed listing fails the request and the LAN result is dropped; else the merged list.
boost::asio::awaitable<std::expected<std::vector<LocalPrinter>, DiscoveryFailure>> discover_printers(
    boost::asio::any_io_executor blocking_pool, DiscoverySources sources);

}  // namespace hub_core::print
