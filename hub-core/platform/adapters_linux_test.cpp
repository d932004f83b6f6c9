/*
 * Tests the Linux adapter builder against a hand-made interface list and a temporary sysfs tree,
 * then checks the running system's list for its loopback interface. FakeInterfaces keeps names,
 * entries and socket addresses in deques, so the pointers stored in each ifaddrs entry stay valid
 * as more are added. list() links the entries only when it is called, so it must come after the
 * last add. add_sysfs_interface lays out per-interface type and ifindex files, plus an optional
 * driver link, which the builder reaches through the class/net folder.
 */
#include "hub-core/platform/adapters_linux.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::platform {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::make_address_v4;

// An interface list as getifaddrs would give it, with the storage its pointers need.
class FakeInterfaces {
 public:
  // emplace_back() value-initialises the entry, so an entry without an address keeps null
  // ifa_addr, ifa_netmask and ifa_next. An address must come with its netmask, since both are
  // parsed as IPv4 text.
  void add(const char* name, unsigned flags, const char* address = nullptr, const char* netmask = nullptr) {
    names_.emplace_back(name);
    ifaddrs& entry = entries_.emplace_back();
    // data() points into the deque-held string, and adding at a deque's end never moves existing
    // elements, so the pointer stays valid.
    entry.ifa_name = names_.back().data();
    entry.ifa_flags = flags;
    if (address != nullptr) {
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&socket_address(address));
      entry.ifa_netmask = reinterpret_cast<sockaddr*>(&socket_address(netmask));
    }
  }

  const ifaddrs* list() {
    // Links each entry to the next, while the last keeps its null ifa_next to end the list.
    // Calling again relinks the same way, so entries added after one call are picked up by the
    // next.
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    // An empty list is a null pointer.
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  // The sockaddr_in is held in a deque, so the reference returned to add stays valid; its port
  // stays zero.
  sockaddr_in& socket_address(const char* text) {
    sockaddr_in& address = addresses_.emplace_back();
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
  }

  std::deque<std::string> names_;
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_in> addresses_;
};

// Creates any missing parent folders first; the trailing newline matches how sysfs attribute files
// end.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

// sysfs/class/net/NAME links to sysfs/devices/{pci..., virtual}/net/NAME, as on a real system.
void add_sysfs_interface(const fs::path& root, const std::string& name, bool is_virtual, int type, int index,
                         const char* driver = nullptr) {
  // Physical interfaces sit under a PCI path and virtual ones under devices/virtual; the test
  // below expects that placement to decide is_virtual_device.
  const fs::path device =
      root / "devices" / (is_virtual ? "virtual" : "pci0000:00/0000:00:1f.6") / "net" / name;
  write(device / "type", std::to_string(type));
  write(device / "ifindex", std::to_string(index));
  // device/driver links to a bus driver folder, whose name the test expects as the adapter
  // description; without a driver the description is empty, as for veth12ab.
  if (driver != nullptr) {
    fs::create_directories(root / "bus" / "drivers" / driver);
    fs::create_directories(device / "device");
    fs::create_directory_symlink(root / "bus" / "drivers" / driver, device / "device" / "driver");
  }
  // class/net/NAME is a symlink to the device folder, so type and ifindex are reached only by
  // following it.
  fs::create_directories(root / "class" / "net");
  fs::create_directory_symlink(device, root / "class" / "net" / name);
}

TEST(LinuxAdapters, BuildsOneAdapterPerInterfaceFromFlagsAddressesAndSysfs) {
  testing::TempDir sysfs;
  // The ifindex values given here (1, 2, 7, 5, 3) decide the expected adapter order, not the order
  // of these calls.
  add_sysfs_interface(sysfs.path(), "lo", true, 772, 1);
  add_sysfs_interface(sysfs.path(), "eth0", false, 1, 2, "e1000e");
  add_sysfs_interface(sysfs.path(), "veth12ab", true, 1, 7);
  add_sysfs_interface(sysfs.path(), "wg0", true, 65534, 5);
  add_sysfs_interface(sysfs.path(), "eth1", false, 1, 3, "r8169");

  FakeInterfaces interfaces;
  const unsigned running = IFF_UP | IFF_RUNNING;
  // Each interface appears once with no address, then again once per address.
  interfaces.add("lo", running | IFF_LOOPBACK);
  interfaces.add("eth0", running);
  interfaces.add("veth12ab", running);
  interfaces.add("wg0", running | IFF_POINTOPOINT);
  // eth1 is up but not running, and is expected to come out with is_up false.
  interfaces.add("eth1", IFF_UP);  // no carrier
  interfaces.add("lo", running | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
  interfaces.add("eth0", running, "192.168.1.77", "255.255.255.252");
  // eth0:1 is an address label, so its address joins eth0's after eth0's own rather than making a
  // sixth adapter.
  interfaces.add("eth0:1", running, "10.1.2.3", "255.0.0.0");
  interfaces.add("veth12ab", running, "172.18.0.1", "255.255.0.0");
  interfaces.add("wg0", running | IFF_POINTOPOINT, "10.8.0.2", "255.255.255.0");
  interfaces.add("eth1", IFF_UP, "192.168.2.9", "255.255.255.0");

  // Eleven entries fold into five adapters: repeated names and the eth0:1 label each join their
  // interface.
  const auto adapters = adapters_from_ifaddrs(interfaces.list(), sysfs.path() / "class" / "net");
  ASSERT_EQ(adapters.size(), 5u);

  // Indexes 1, 2, 3, 5, 7 give lo, eth0, eth1, wg0, veth12ab.
  const std::vector<std::string> order = {"lo", "eth0", "eth1", "wg0", "veth12ab"};  // by interface index
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(adapters[i].friendly_name, order[i]);

  const NetworkAdapter& lo = adapters[0];
  EXPECT_TRUE(lo.is_loopback_or_tunnel);
  EXPECT_EQ(lo.ipv4_addresses, (std::vector<AdapterAddress>{{make_address_v4("127.0.0.1"), 8}}));

  const NetworkAdapter& eth0 = adapters[1];
  EXPECT_EQ(eth0.if_index, 2u);
  EXPECT_EQ(eth0.description, "e1000e");
  EXPECT_TRUE(eth0.is_up);
  EXPECT_FALSE(eth0.is_loopback_or_tunnel);
  EXPECT_FALSE(eth0.is_virtual_device);
  EXPECT_EQ(eth0.ipv4_addresses, (std::vector<AdapterAddress>{{make_address_v4("192.168.1.77"), 30},
                                                              {make_address_v4("10.1.2.3"), 8}}));

  EXPECT_FALSE(adapters[2].is_up);
  EXPECT_EQ(adapters[2].description, "r8169");

  const NetworkAdapter& wg0 = adapters[3];
  // wg0 is expected to count as a tunnel (it carries IFF_POINTOPOINT) and as virtual (it lives
  // under devices/virtual).
  EXPECT_TRUE(wg0.is_loopback_or_tunnel);
  EXPECT_TRUE(wg0.is_virtual_device);

  const NetworkAdapter& veth = adapters[4];
  EXPECT_TRUE(veth.is_virtual_device);
  EXPECT_FALSE(veth.is_loopback_or_tunnel);
  EXPECT_EQ(veth.description, "");
}

TEST(LinuxAdapters, SystemListHasTheLoopbackInterface) {
  const auto adapters = make_linux_adapter_source()->get_adapters_addresses();
  ASSERT_TRUE(adapters.has_value());
  const auto lo = std::ranges::find(*adapters, std::string("lo"), &NetworkAdapter::friendly_name);
  ASSERT_NE(lo, adapters->end());
  EXPECT_TRUE(lo->is_loopback_or_tunnel);
  EXPECT_TRUE(lo->is_virtual_device);
  EXPECT_GT(lo->if_index, 0u);
  EXPECT_NE(std::ranges::find(lo->ipv4_addresses, AdapterAddress{make_address_v4("127.0.0.1"), 8}),
            lo->ipv4_addresses.end());
}

}  // namespace
}  // namespace hub_core::platform
