// DNS-SD on the branch network as the hub sees it: announcing this hub, listing the instance names of
// the hub's service type and resolving one of them. The LAN side's rules (which names qualify, which
// answers count, how long to wait) live above this layer.
//
// Every call may block for seconds and belongs on the blocking pool. A `DnsSd` may be shared between
// threads; a `DnsSdBrowse` belongs to the one thread that reads it.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub_core::platform {

inline constexpr const char* kDnsSdServiceType = "_rurizizi._tcp";

struct DnsSdInterface {
  std::uint32_t if_index = 0;  // 0: every interface
  boost::asio::ip::address_v4 address;

  bool operator==(const DnsSdInterface&) const = default;
};

struct AdvertiseRequest {
  std::string hub_id;
  std::vector<DnsSdInterface> interfaces;  // one registration each, in order
  std::uint16_t port = 0;

  bool operator==(const AdvertiseRequest&) const = default;
};

// A live announcement. Withdrawing twice is harmless; destroying a handle that was not withdrawn
// withdraws it.
class DnsSdAdvertisement {
 public:
  virtual ~DnsSdAdvertisement() = default;
  virtual void withdraw() = 0;
};

// A running browse of the service type. Destroying it cancels the browse.
class DnsSdBrowse {
 public:
  virtual ~DnsSdBrowse() = default;
  // The next instance name the network reported, waiting at most `wait`; none on time-out or when the
  // browse has ended.
  virtual std::optional<std::string> next_name(std::chrono::milliseconds wait) = 0;
};

struct DnsSdResolved {
  std::vector<std::pair<std::string, std::string>> txt;  // in record order, keys and values as sent
  std::optional<boost::asio::ip::address_v4> ipv4;
  std::uint16_t port = 0;

  bool operator==(const DnsSdResolved&) const = default;
};

class DnsSd {
 public:
  virtual ~DnsSd() = default;
  // Registers "rurizizi-{id}" (id in lower case) with TXT "v=1" and "hub={id}" once per interface, each
  // resolving to that entry's address and no other. The handle covers every registration made; the
  // error is the last entry's when none was made.
  virtual std::expected<std::unique_ptr<DnsSdAdvertisement>, std::string> advertise(
      const AdvertiseRequest& request) = 0;
  // Error text "DNS_SD_BROWSE_FAILED:{}" when the browse could not start.
  virtual std::expected<std::unique_ptr<DnsSdBrowse>, std::string> browse() = 0;
  // None when the name cannot be resolved within `limit`.
  virtual std::optional<DnsSdResolved> resolve(const std::string& instance_name,
                                               std::chrono::milliseconds limit) = 0;
  // Whether the bridge may probe hubs found on loopback addresses (only fakes in tests say yes).
  virtual bool allow_loopback_candidates() const = 0;
  // For tests only: the implementation's name (the system's one is private to its file).
  virtual std::string TEST_debug_text() const = 0;
};

// The instance name announced for a hub id: "rurizizi-" and the id in lower case.
std::string dns_sd_instance_name(std::string_view hub_id);

// The TXT strings announced for a hub id: "v=1" and "hub=" with the id in lower case.
std::vector<std::string> dns_sd_txt_records(std::string_view hub_id);

// The Avahi daemon on the system D-Bus (DBUS_SYSTEM_BUS_ADDRESS when set), reached at first use and again
// after the daemon restarts. Errors: "DNS_SD_NO_HOST_NAME" (no daemon or no host name),
// "DNS_SD_CONSTRUCT_INSTANCE_FAILED", "DNS_SD_REGISTER_FAILED:{}" and "DNS_SD_REGISTER_STATUS:{}" with
// Avahi's error numbers; a registration not confirmed within 3 s is kept as made.
std::shared_ptr<DnsSd> make_avahi_dns_sd();

}  // namespace hub_core::platform
