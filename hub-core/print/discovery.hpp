// Printer discovery: the printers installed in the system spooler and the hosts of the PC's private IPv4
// subnets that accept a connection on the raw printing port, merged into one list, installed first.
//
// Nothing is kept between requests. The functions here are the blocking and pure steps (run the blocking
// ones on the blocking pool); the asynchronous scan and the whole request are in discovery_scan.hpp.
// `list_adapters` and `is_virtual_adapter` also serve DNS-SD advertising, with the same contracts.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/model/printer.hpp"
#include "hub-core/platform/adapters.hpp"
#include "hub-core/platform/spooler.hpp"

namespace hub_core::print {

// One discovered printer; in JSON every key is present, an absent text as null.
struct LocalPrinter {
  std::string name;
  model::PrinterTransportKind transport = model::PrinterTransportKind::WindowsSpooler;
  std::string device_address;
  std::optional<std::string> driver_name;
  std::optional<std::string> port_name;

  bool operator==(const LocalPrinter&) const = default;
};

enum class DiscoveryErrorKind {
  EnumPrintersFailed = 0,  // "ENUM_PRINTERS_FAILED:{detail}"
  SubnetNotAllowed = 1,    // "SUBNET_NOT_ALLOWED"; no step of discovery raises it
};

struct DiscoveryError {
  DiscoveryErrorKind kind = DiscoveryErrorKind::EnumPrintersFailed;
  std::string detail;  // the signed decimal HRESULT of the spooler's failure

  bool operator==(const DiscoveryError&) const = default;
};

std::string discovery_error_code(const DiscoveryError& error);

struct ScanSubnet {
  boost::asio::ip::address_v4 network;  // every host bit cleared
  std::uint8_t prefix_len = 24;         // 24 to 30

  bool operator==(const ScanSubnet&) const = default;
};

inline constexpr std::uint16_t kPrinterPort = 9100;
inline constexpr std::size_t kMaxScanSubnets = 4;

// Blocking. The spooler's printers in its order, transport "windows_spooler", or EnumPrintersFailed with
// the HRESULT of the spooler's error (a scheduler that does not answer gives -2147023174, as a stopped
// Windows spooler does).
std::expected<std::vector<LocalPrinter>, DiscoveryError> enum_installed_printers(
    const platform::Spooler& spooler);

// Blocking; never fails. When the source fails, logs one WARN event (target "hub_core::discovery") and
// returns an empty list, whoever the caller is.
std::vector<platform::NetworkAdapter> list_adapters(const platform::AdapterSource& source);

// Virtual by name or description (Hyper-V, VirtualBox, VMware, WSL, Docker, VPNs, TAP, WireGuard,
// Tailscale, ZeroTier, Npcap, loopback) or because the system reports a software-only device.
bool is_virtual_adapter(const platform::NetworkAdapter& adapter);

// At most four private /24 (or narrower) subnets of the usable adapters, in adapter and address order.
std::vector<ScanSubnet> private_subnets(const std::vector<platform::NetworkAdapter>& adapters);

// Blocking: `private_subnets` of `list_adapters`.
std::vector<ScanSubnet> lan_scan_hosts(const platform::AdapterSource& source);

// Every host address of each subnet (network and broadcast left out), subnet by subnet, ascending;
// overlapping subnets repeat addresses.
std::vector<boost::asio::ip::address_v4> candidate_hosts(const std::vector<ScanSubnet>& subnets);

// Found addresses as "network_tcp" printers on `port`: sorted numerically, repeats removed.
std::vector<LocalPrinter> lan_printers_from(std::vector<boost::asio::ip::address_v4> found,
                                            std::uint16_t port = kPrinterPort);

// Installed first, then LAN; the first entry of each transport and case-folded (ASCII) address wins.
std::vector<LocalPrinter> merge_discovered_printers(std::vector<LocalPrinter> installed,
                                                    std::vector<LocalPrinter> lan);

}  // namespace hub_core::print
