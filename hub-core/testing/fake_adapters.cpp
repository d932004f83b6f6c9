#include "hub-core/testing/fake_adapters.hpp"

#include <atomic>

namespace hub_core::testing {

platform::NetworkAdapter adapter(std::string friendly_name, std::vector<AddressSpec> addresses) {
  static std::atomic<std::uint32_t> next_index{2};
  platform::NetworkAdapter result;
  result.friendly_name = std::move(friendly_name);
  result.if_index = next_index++;
  result.is_up = true;
  for (const auto& entry : addresses) {
    result.ipv4_addresses.push_back({boost::asio::ip::make_address_v4(entry.address), entry.prefix_len});
  }
  return result;
}

}  // namespace hub_core::testing
