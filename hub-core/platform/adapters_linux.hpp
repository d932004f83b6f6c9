// How the Linux adapter source turns an interface list into adapters, open to tests that hand in a list
// and a sysfs folder of their own.
#pragma once

#include <ifaddrs.h>

#include <filesystem>
#include <vector>

#include "hub-core/platform/adapters.hpp"

namespace hub_core::platform {

// One adapter per interface (address labels such as "eth0:1" belong to "eth0"), ordered by interface
// index; addresses keep the list's order.
std::vector<NetworkAdapter> adapters_from_ifaddrs(const ifaddrs* list,
                                                  const std::filesystem::path& sysfs_net);

}  // namespace hub_core::platform
