#include "hub-core/lan/dnssd/advertising_status.hpp"

namespace hub_core::lan {

void AdvertisingStatus::set_advertised(const std::vector<boost::asio::ip::address_v4>& addresses,
                                       std::uint16_t port) {
  std::string text;
  for (const auto& address : addresses) {
    if (!text.empty()) text += ", ";
    text += address.to_string();
  }
  set_advertising_status({true, std::move(text), port, std::nullopt});
}

void AdvertisingStatus::set_withdrawn(std::optional<std::string> error) {
  set_advertising_status({false, std::nullopt, std::nullopt, std::move(error)});
}

}  // namespace hub_core::lan
