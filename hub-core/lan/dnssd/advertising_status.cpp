#include "hub-core/lan/dnssd/advertising_status.hpp"

namespace hub_core::lan {

void set_advertised(AdvertisingStatus& status, const std::vector<boost::asio::ip::address_v4>& addresses,
                    std::uint16_t port) {
  std::string text;
  for (const auto& address : addresses) {
    if (!text.empty()) text += ", ";
    text += address.to_string();
  }
  status.replace({true, std::move(text), port, std::nullopt});
}

void set_withdrawn(AdvertisingStatus& status, std::optional<std::string> error) {
  status.replace({false, std::nullopt, std::nullopt, std::move(error)});
}

}  // namespace hub_core::lan
