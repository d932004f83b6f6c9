/*
 * Turns the system spooler's printer list and the PC's network adapters into discovery results.
 * Installed entries are kept only when they have a usable name. Adapters are filtered to up,
 * non-virtual interfaces, and their private IPv4 addresses yield at most kMaxScanSubnets subnets.
 * Those subnets expand into host addresses to probe, and the hosts that answer become TCP
 * printers. merge_discovered_printers then joins both lists with the installed ones first. Nothing
 * is kept between calls except the function-local logger.
 */
#include "hub-core/print/discovery.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::print {
namespace {

using boost::asio::ip::address_v4;

// Built on first use and shared by every call, so every warning from these functions goes to the
// same target.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::discovery");
  return logger;
}

// Each word is looked for as a substring of the lowercased name text, so "vmnet" also matches an
// adapter called "VMnet8"; the array size must equal the number of words.
constexpr std::array<std::string_view, 15> kVirtualAdapterWords = {
    "vethernet",   "hyper-v", "virtualbox", "vmware",    "vmnet",    "wsl",   "docker",   "vpn",
    "tap-windows", "wintun",  "wireguard",  "tailscale", "zerotier", "npcap", "loopback",
};

// A spooler text counts when it is there, well formed and not empty.
std::optional<std::string> usable_text(const std::optional<std::string>& text) {
  // Every text that reaches a LocalPrinter is therefore non-empty, valid UTF-8; an absent, empty
  // or malformed text becomes nullopt.
  if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale lowercases with language-neutral rules, so the result does not depend on the
  // machine's locale.
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

bool is_private_ipv4(const address_v4& address) {
  const auto b = address.to_bytes();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

std::string discovery_error_code(const DiscoveryError& error) {
  switch (error.kind) {
    case DiscoveryErrorKind::EnumPrintersFailed: return "ENUM_PRINTERS_FAILED:" + error.detail;
    case DiscoveryErrorKind::SubnetNotAllowed: return "SUBNET_NOT_ALLOWED";
  }
  // Reached only for a kind outside the two enumerators, which is reported like a spooler failure.
  return "ENUM_PRINTERS_FAILED:" + error.detail;
}

std::expected<std::vector<LocalPrinter>, DiscoveryError> enum_installed_printers(
    const platform::Spooler& spooler) {
  auto entries = spooler.enum_printers();
  // A spooler failure is reported as its Win32 error converted to an HRESULT and written in signed
  // decimal.
  if (!entries) {
    return std::unexpected(
        DiscoveryError{DiscoveryErrorKind::EnumPrintersFailed,
                       std::to_string(platform::hresult_from_win32(entries.error().last_error))});
  }
  std::vector<LocalPrinter> printers;
  printers.reserve(entries->size());
  for (const auto& entry : *entries) {
    const auto name = usable_text(entry.name);
    // Entries without a usable name are dropped, because the name is also the printer's device
    // address.
    if (!name) continue;
    // A spooler printer is addressed by its name, so the name fills both fields; a driver or port
    // text that is not usable becomes null.
    printers.push_back(LocalPrinter{*name, model::PrinterTransportKind::WindowsSpooler, *name,
                                    usable_text(entry.driver_name), usable_text(entry.port_name)});
  }
  return printers;
}

std::vector<platform::NetworkAdapter> list_adapters(const platform::AdapterSource& source) {
  auto adapters = source.get_adapters_addresses();
  // A failed listing logs one warning and then looks the same as having no adapters at all, so the
  // LAN scan simply finds nothing.
  if (!adapters) {
    log().warn("could not list network adapters; no LAN printer scan",
               {logging::field("error", adapters.error())});
    return {};
  }
  return std::move(*adapters);
}

bool is_virtual_adapter(const platform::NetworkAdapter& adapter) {
  if (adapter.is_virtual_device) return true;
  // The space keeps a word from forming across the seam, for example a name ending in "vm"
  // followed by a description starting with "net".
  const std::string text = unicode_lower(adapter.friendly_name + " " + adapter.description);
  return std::ranges::any_of(kVirtualAdapterWords,
                             [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

std::vector<ScanSubnet> private_subnets(const std::vector<platform::NetworkAdapter>& adapters) {
  std::vector<ScanSubnet> subnets;
  for (const auto& adapter : adapters) {
    if (!adapter.is_up || adapter.is_loopback_or_tunnel || is_virtual_adapter(adapter)) continue;
    for (const auto& assigned : adapter.ipv4_addresses) {
      // Prefixes /31 and /32 have no host range to scan, and /0 is dropped, so after widening
      // below the shift is always between 2 and 8 bits.
      if (!is_private_ipv4(assigned.address) || assigned.prefix_len < 1 || assigned.prefix_len > 30) continue;
      const std::uint8_t prefix = assigned.prefix_len >= 25 ? assigned.prefix_len : 24;
      const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
      const ScanSubnet subnet{address_v4(assigned.address.to_uint() & mask), prefix};
      // Two addresses on the same subnet, on one adapter or on two, yield one entry. The same
      // network with a different prefix counts as a different subnet.
      if (std::ranges::find(subnets, subnet) == subnets.end()) subnets.push_back(subnet);
      // The check runs after every address, so the cap can end the scan in the middle of an
      // adapter.
      if (subnets.size() == kMaxScanSubnets) return subnets;
    }
  }
  return subnets;
}

std::vector<ScanSubnet> lan_scan_hosts(const platform::AdapterSource& source) {
  return private_subnets(list_adapters(source));
}

std::vector<address_v4> candidate_hosts(const std::vector<ScanSubnet>& subnets) {
  std::vector<address_v4> hosts;
  for (const auto& subnet : subnets) {
    const std::uint32_t network = subnet.network.to_uint();
    const std::uint32_t broadcast = network | (~std::uint32_t{0} >> subnet.prefix_len);
    // Network and broadcast addresses are excluded, so a /24 yields 254 hosts, a /25 yields 126
    // and a /30 yields 2.
    for (std::uint32_t host = network + 1; host < broadcast; ++host) hosts.emplace_back(host);
  }
  return hosts;
}

std::vector<LocalPrinter> lan_printers_from(std::vector<address_v4> found, std::uint16_t port) {
  std::sort(found.begin(), found.end());  // address_v4 orders numerically
  // unique returns the leftover tail, which erase then removes.
  const auto repeats = std::ranges::unique(found);
  found.erase(repeats.begin(), repeats.end());
  std::vector<LocalPrinter> printers;
  printers.reserve(found.size());
  for (const auto& address : found) {
    const std::string text = address.to_string();
    printers.push_back(LocalPrinter{fmt::format("Network printer {}", text),
                                    model::PrinterTransportKind::NetworkTcp, fmt::format("{}:{}", text, port),
                                    std::nullopt, std::nullopt});
  }
  return printers;
}

std::vector<LocalPrinter> merge_discovered_printers(std::vector<LocalPrinter> installed,
                                                    std::vector<LocalPrinter> lan) {
  std::vector<LocalPrinter> merged;
  merged.reserve(installed.size() + lan.size());
  std::unordered_set<std::string> seen;
  // The key's first character separates the transports, so a spooler printer and a TCP printer
  // with the same address text both survive.
  auto add = [&](LocalPrinter& printer) {
    const char kind = printer.transport == model::PrinterTransportKind::NetworkTcp ? 't' : 's';
    // The address is ASCII-lowercased for the key, so "Kitchen" and "KITCHEN" of the same
    // transport collide and only the first is kept. Only kept entries are moved out of the
    // by-value inputs.
    if (seen.insert(kind + ascii_lower(printer.device_address)).second) merged.push_back(std::move(printer));
  };
  // Installed printers are added first, so they come first in the result and win any collision
  // among themselves before the LAN entries are considered.
  for (auto& printer : installed) add(printer);
  for (auto& printer : lan) add(printer);
  return merged;
}

}  // namespace hub_core::print
