// A private Avahi daemon for tests that nothing outside can hear: a system-type D-Bus of its own on a
// socket in a temp folder, and the daemon inside a network and mount namespace made for it, on one end of
// a veth pair (10.77.0.1/24, IPv6 off), with a tmpfs over /run and the test's static services in place of
// the system's. The test process stays outside and reaches the daemon over that bus only.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::testing {

// Why a test cannot make a network namespace here (tools missing, not permitted); none when it can.
std::optional<std::string> network_namespace_unavailable();

class AvahiNamespace {
 public:
  AvahiNamespace() = default;
  ~AvahiNamespace();
  AvahiNamespace(const AvahiNamespace&) = delete;
  AvahiNamespace& operator=(const AvahiNamespace&) = delete;

  // Starts the bus and the daemon, which also publishes each (file name, service-group XML) of
  // `static_services`. False, with the reason in `failure()`, when either does not come up.
  bool start(std::vector<std::pair<std::string, std::string>> static_services = {});
  // Ends the daemon (the bus stays); `start_daemon` brings a new one up in a new namespace.
  void stop_daemon();
  bool start_daemon();

  const std::string& failure() const { return failure_; }
  // For DBUS_SYSTEM_BUS_ADDRESS.
  std::string bus_address() const;
  // The veth end's interface index inside the namespace.
  std::uint32_t if_index() const { return if_index_; }
  static boost::asio::ip::address_v4 address() { return boost::asio::ip::make_address_v4("10.77.0.1"); }

 private:
  TempDir folder_;
  pid_t bus_pid_ = -1;
  pid_t daemon_pid_ = -1;
  std::uint32_t if_index_ = 0;
  std::string failure_;
};

}  // namespace hub_core::testing
