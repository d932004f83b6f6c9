// A private Avahi daemon for tests that nothing outside can hear: a system-type D-Bus of its own on a
// socket in a temp folder, and the daemon inside a network and mount namespace made for it, on one end of
// a veth pair (10.77.0.1/24, IPv6 off), with a tmpfs over /run and the test's static services in place of
// the system's. The test process stays outside and reaches the daemon over that bus only, unless a
// thread of it enters the namespace (`NetworkNamespaceEntry`) to serve or connect there.
//
// A second namespace may take the first one's free veth end, so that two hosts share one link, each
// with a daemon (and bus) of its own.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::testing {

// Why a test cannot make a network namespace here (tools missing, not permitted); none when it can.
std::optional<std::string> network_namespace_unavailable();

class AvahiNamespace;

struct AvahiNamespaceOptions {
  std::string host_name = "tavro-test";
  // With the /24 prefix, on the namespace's veth0.
  std::string address = "10.77.0.1";
  // Takes this started namespace's free veth end as its own veth0 in place of a new pair.
  const AvahiNamespace* peer = nullptr;
};

class AvahiNamespace {
 public:
  AvahiNamespace() = default;
  ~AvahiNamespace();
  AvahiNamespace(const AvahiNamespace&) = delete;
  AvahiNamespace& operator=(const AvahiNamespace&) = delete;

  // Starts the bus and the daemon, which also publishes each (file name, service-group XML) of
  // `static_services`. False, with the reason in `failure()`, when either does not come up.
  bool start(std::vector<std::pair<std::string, std::string>> static_services = {},
             AvahiNamespaceOptions options = {});
  // Ends the daemon (the bus stays); `start_daemon` brings a new one up in a new namespace (with a new
  // veth pair: a namespace that took its peer's end cannot be restarted).
  void stop_daemon();
  bool start_daemon();

  const std::string& failure() const { return failure_; }
  // For DBUS_SYSTEM_BUS_ADDRESS.
  std::string bus_address() const;
  // The veth end's interface index inside the namespace.
  std::uint32_t if_index() const { return if_index_; }
  static boost::asio::ip::address_v4 address() { return boost::asio::ip::make_address_v4("10.77.0.1"); }
  // The address on veth0 as configured.
  boost::asio::ip::address_v4 ipv4() const { return boost::asio::ip::make_address_v4(options_.address); }
  // The namespace's network, for `NetworkNamespaceEntry` and nsenter.
  std::filesystem::path network_namespace() const;

 private:
  TempDir folder_;
  pid_t bus_pid_ = -1;
  pid_t daemon_pid_ = -1;
  std::uint32_t if_index_ = 0;
  AvahiNamespaceOptions options_;
  std::string failure_;

  bool take_peer_end(const std::filesystem::path& root);
};

// Moves the calling thread into a network namespace, and back on destruction. Threads it starts meanwhile
// stay there for good, and so do the sockets any thread makes there: make the servers, clients and
// runtimes of a test inside the entry, and let them go before it ends.
class NetworkNamespaceEntry {
 public:
  explicit NetworkNamespaceEntry(const std::filesystem::path& network_namespace);
  ~NetworkNamespaceEntry();
  NetworkNamespaceEntry(const NetworkNamespaceEntry&) = delete;
  NetworkNamespaceEntry& operator=(const NetworkNamespaceEntry&) = delete;

  // Empty once inside.
  const std::string& failure() const { return failure_; }

 private:
  int home_ = -1;
  std::string failure_;
};

}  // namespace hub_core::testing
