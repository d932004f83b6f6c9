// Network adapters made up by tests, so that no test depends on (or scans) the machine's real network.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "hub-core/platform/adapters.hpp"

namespace hub_core::testing {

struct AddressSpec {
  const char* address;
  std::uint8_t prefix_len;
};

// An up, physical adapter with these IPv4 addresses; index in creation order.
platform::NetworkAdapter adapter(std::string friendly_name, std::vector<AddressSpec> addresses);

class FakeAdapterSource final : public platform::AdapterSource {
 public:
  explicit FakeAdapterSource(std::expected<std::vector<platform::NetworkAdapter>, std::uint32_t> adapters)
      : adapters_(std::move(adapters)) {}
  std::expected<std::vector<platform::NetworkAdapter>, std::uint32_t> get_adapters_addresses()
      const override {
    return adapters_;
  }

 private:
  std::expected<std::vector<platform::NetworkAdapter>, std::uint32_t> adapters_;
};

}  // namespace hub_core::testing
