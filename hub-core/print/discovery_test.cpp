/*
 * Checks the pure steps of printer discovery against fake spooler and adapter sources. Installed
 * printers come from the spooler in its own order: printers whose names can't be used are dropped,
 * and driver or port texts that can't be used are cleared. Adapters are filtered, and their
 * private subnets are reduced to at most four scan ranges that expand into host addresses. LAN
 * hits are sorted and de-duplicated, then merged after the installed list, keeping the first
 * printer of each transport and case-folded address. A failing adapter source is logged once and
 * yields nothing to scan.
 */
#include "hub-core/print/discovery.hpp"

#include <gtest/gtest.h>

#include "hub-core/testing/fake_adapters.hpp"
#include "hub-core/testing/fake_spooler.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::print {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;
using model::PrinterTransportKind;
using platform::NetworkAdapter;
using testing::adapter;

// An installed spooler printer whose address is its own name, with no driver or port, as the merge
// test compares it.
LocalPrinter installed(std::string name) {
  return {name, PrinterTransportKind::WindowsSpooler, name, std::nullopt, std::nullopt};
}

// A printer as the LAN scan reports it: a display name built from the address, the TCP transport,
// and the address with port 9100.
LocalPrinter lan(std::string address) {
  return {"Network printer " + address, PrinterTransportKind::NetworkTcp, address + ":9100", std::nullopt,
          std::nullopt};
}

TEST(EnumInstalledPrinters, KeepsSpoolerOrderAndDropsUnusableTexts) {
  testing::FakeSpoolerScript script;
  // A printer with no name or an empty name is dropped, as is the entry named "Bad …". An empty
  // port, or a driver and port that can't be used, become empty optionals while the printer stays,
  // as the expected list shows for Bar and Front.
  script.printers = std::vector<platform::SpooledPrinter>{
      {"Kitchen", "Generic Text", "socket://10.0.0.9:9100"},
      {std::nullopt, "Driver", "Port"},
      {"", "Driver", "Port"},
      {"Bad \xC3\x28 name", "Driver", "Port"},
      {"Bar", "Star TSP100", ""},
      {"\xD8\xA7\xD9\x84\xD9\x85\xD8\xB7\xD8\xA8\xD8\xAE", std::nullopt, "usb://Epson/TM"},
      {"Front", "Bad \xED\xA0\x80 driver", "Bad \xC0\xAF port"},
      {"Accounts", "Generic", "lpd://x"},
  };
  const testing::FakeSpooler spooler(script);
  const auto printers = enum_installed_printers(spooler);
  ASSERT_TRUE(printers.has_value());
  const std::vector<LocalPrinter> expected = {
      {"Kitchen", PrinterTransportKind::WindowsSpooler, "Kitchen", "Generic Text", "socket://10.0.0.9:9100"},
      {"Bar", PrinterTransportKind::WindowsSpooler, "Bar", "Star TSP100", std::nullopt},
      {"\xD8\xA7\xD9\x84\xD9\x85\xD8\xB7\xD8\xA8\xD8\xAE", PrinterTransportKind::WindowsSpooler,
       "\xD8\xA7\xD9\x84\xD9\x85\xD8\xB7\xD8\xA8\xD8\xAE", std::nullopt, "usb://Epson/TM"},
      {"Front", PrinterTransportKind::WindowsSpooler, "Front", std::nullopt, std::nullopt},
      {"Accounts", PrinterTransportKind::WindowsSpooler, "Accounts", "Generic", "lpd://x"},
  };
  EXPECT_EQ(*printers, expected);
}

TEST(EnumInstalledPrinters, SpoolerFailureCarriesItsHresult) {
  struct Case {
    std::int32_t last_error;
    const char* code;
  };
  // Each code is the kind's text, a colon and a signed decimal number tied to the spooler's last
  // error. A zero error still yields a failure code, not success.
  for (const Case& c : {Case{platform::kRpcServerUnavailable, "ENUM_PRINTERS_FAILED:-2147023174"},
                        Case{0, "ENUM_PRINTERS_FAILED:0"},
                        Case{platform::kErrorAccessDenied, "ENUM_PRINTERS_FAILED:-2147024891"}}) {
    testing::FakeSpoolerScript script;
    script.printers = std::unexpected(platform::SpoolerError{c.last_error});
    const auto result = enum_installed_printers(testing::FakeSpooler(script));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DiscoveryErrorKind::EnumPrintersFailed);
    EXPECT_EQ(discovery_error_code(result.error()), c.code);
  }
  // A kind that carries no number gives its bare text.
  EXPECT_EQ(discovery_error_code({DiscoveryErrorKind::SubnetNotAllowed, ""}), "SUBNET_NOT_ALLOWED");
}

TEST(IsVirtualAdapter, ByWordOrBySystemFlag) {
  struct Case {
    const char* name;
    const char* description;
    bool virtual_device;
    bool expected;
  };
  // A word in the name or description, matched without regard to case, or the system's virtual
  // flag marks an adapter virtual. The veth and br names count here only through the flag, and
  // eth0 and Wi-Fi stay physical.
  const Case cases[] = {
      {"vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", false, true},
      {"Ethernet 3", "TAP-Windows Adapter V9", false, true},
      {"Office VPN", "", false, true},
      {"eth1", "VMWARE", false, true},
      {"tailscale0", "", false, true},
      {"Loopback Pseudo-Interface 1", "", false, true},
      {"veth3f2a", "", true, true},
      {"br0", "", true, true},
      {"eth0", "e1000e", false, false},
      {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201", false, false},
      {"DOC\xE2\x84\xAA" "ER", "", false, true},  // the Kelvin sign lower-cases to an ASCII k
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAdapter a = adapter(c.name, {});
    a.description = c.description;
    a.is_virtual_device = c.virtual_device;
    EXPECT_EQ(is_virtual_adapter(a), c.expected);
  }
}

TEST(PrivateSubnets, ChoosesPrivateSubnetsOfUsableAdapters) {
  auto down = adapter("eth2", {{"192.168.50.5", 24}});
  down.is_up = false;
  auto loop = adapter("lo", {{"10.9.9.9", 24}});
  loop.is_loopback_or_tunnel = true;
  auto vpn = adapter("Office VPN", {{"10.8.0.2", 24}});
  auto bridge = adapter("br-1f2e", {{"172.18.0.1", 16}});
  bridge.is_virtual_device = true;

  // Adapters that are down, loopback-or-tunnel, virtual by name or virtual by flag give no
  // subnets, even with private addresses.
  const std::vector<NetworkAdapter> adapters = {
      down,
      loop,
      vpn,
      bridge,
      adapter("eth0", {{"192.168.1.77", 30},
                       {"192.168.9.1", 0},
                       {"192.168.9.2", 31},
                       {"192.168.9.3", 32},
                       {"172.15.0.9", 24},
                       {"172.32.0.9", 24},
                       {"100.64.0.9", 24},
                       {"169.254.3.4", 16},
                       {"8.8.8.8", 24}}),
      adapter("eth1", {{"10.1.2.3", 8}, {"172.31.0.9", 24}}),
  };
  const std::vector<ScanSubnet> expected = {
      {make_address_v4("192.168.1.76"), 30},
      {make_address_v4("10.1.2.0"), 24},
      {make_address_v4("172.31.0.0"), 24},
  };
  EXPECT_EQ(private_subnets(adapters), expected);
}

TEST(PrivateSubnets, FirstFourInAdapterOrderAndRepeatsCountOnce) {
  const std::vector<NetworkAdapter> adapters = {
      adapter("eth0", {{"192.168.1.10", 24}, {"192.168.1.11", 24}}),
      adapter("eth1", {{"192.168.1.20", 24}, {"192.168.2.20", 25}}),
      adapter("eth2", {{"10.0.0.1", 24}, {"10.0.1.1", 24}, {"10.0.2.1", 24}}),
  };
  const std::vector<ScanSubnet> expected = {
      {make_address_v4("192.168.1.0"), 24},
      {make_address_v4("192.168.2.0"), 25},
      {make_address_v4("10.0.0.0"), 24},
      {make_address_v4("10.0.1.0"), 24},
  };
  EXPECT_EQ(private_subnets(adapters), expected);
}

TEST(CandidateHosts, HostAddressesOfEachSubnetInOrder) {
  // Network and broadcast addresses are left out, so the /30 at .76 gives only .77 and .78.
  EXPECT_EQ(candidate_hosts({{make_address_v4("192.168.1.76"), 30}}),
            (std::vector{make_address_v4("192.168.1.77"), make_address_v4("192.168.1.78")}));

  // A /24 gives 254 hosts and a /25 gives 126, with no de-duplication across overlapping subnets.
  const auto wide = candidate_hosts({{make_address_v4("10.0.0.0"), 24}, {make_address_v4("10.0.0.0"), 25}});
  ASSERT_EQ(wide.size(), 254u + 126u);
  EXPECT_EQ(wide.front(), make_address_v4("10.0.0.1"));
  EXPECT_EQ(wide[253], make_address_v4("10.0.0.254"));
  EXPECT_EQ(wide[254], make_address_v4("10.0.0.1"));  // the /25 inside it repeats its hosts
  EXPECT_EQ(wide.back(), make_address_v4("10.0.0.126"));

  std::vector<ScanSubnet> four;
  for (int i = 0; i < 4; ++i) four.push_back({address_v4((10u << 24) | (static_cast<unsigned>(i) << 8)), 24});
  EXPECT_EQ(candidate_hosts(four).size(), 1016u);
  EXPECT_TRUE(candidate_hosts({}).empty());
}

TEST(LanPrintersFrom, SortsNumericallyAndDropsRepeats) {
  const auto printers = lan_printers_from({make_address_v4("192.168.1.10"), make_address_v4("10.0.0.5"),
                                           make_address_v4("192.168.1.9"), make_address_v4("192.168.1.10")});
  EXPECT_EQ(printers, (std::vector{lan("10.0.0.5"), lan("192.168.1.9"), lan("192.168.1.10")}));
}

TEST(MergeDiscoveredPrinters, FirstOfEachTransportAndFoldedAddressWins) {
  auto kitchen = installed("Kitchen");
  kitchen.driver_name = "first";
  const auto merged =
      merge_discovered_printers({kitchen, installed("KITCHEN"), installed("192.168.1.50:9100"),
                                 installed("Caf\xC3\xA9"), installed("CAF\xC3\x89")},
                                {lan("192.168.1.50"), lan("10.0.0.2"), lan("192.168.1.50")});
  EXPECT_EQ(merged, (std::vector{kitchen, installed("192.168.1.50:9100"), installed("Caf\xC3\xA9"),
                                 installed("CAF\xC3\x89"), lan("192.168.1.50"), lan("10.0.0.2")}));
  EXPECT_TRUE(merge_discovered_printers({}, {}).empty());
}

TEST(ListAdapters, FailureIsLoggedOnceAndGivesNoAdapters) {
  logging::LogCapture capture;
  // A source whose adapter listing fails with error 105.
  const testing::FakeAdapterSource failing(std::unexpected(std::uint32_t{105}));
  EXPECT_TRUE(list_adapters(failing).empty());
  // The warning carries the error number as a field and appears exactly once.
  const auto events =
      capture.find("hub_core::discovery", "could not list network adapters; no LAN printer scan");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Warn);
  EXPECT_EQ(events[0].field_value("error"), "105");
  // The same failing source leaves lan_scan_hosts with nothing to scan.
  EXPECT_TRUE(lan_scan_hosts(failing).empty());

  const testing::FakeAdapterSource one(std::vector{adapter("eth0", {{"192.168.7.3", 24}})});
  EXPECT_EQ(lan_scan_hosts(one), (std::vector<ScanSubnet>{{make_address_v4("192.168.7.0"), 24}}));
}

}  // namespace
}  // namespace hub_core::print
