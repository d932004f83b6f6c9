#include "hub-core/lan/lan_advertising.hpp"

#include "hub-core/cloud/cloud_link.hpp"

namespace hub_core::lan {

bool should_serve_lan(const LanListener& listener) {
  if (!listener.require_branch_assignment) return true;
  return listener.cloud && listener.cloud->is_assigned_branch_hub();
}

boost::asio::awaitable<void> refresh_lan_advertising(LanListener&, std::uint16_t) {
  // No announcement is made yet: the listener is found by its address alone.
  co_return;
}

boost::asio::awaitable<void> withdraw_lan_advertising(LanListener& listener,
                                                      std::optional<std::string> error) {
  listener.advertisement.reset();
  if (listener.advertising) {
    model::AdvertisingStatus status;
    status.last_error = std::move(error);
    listener.advertising->set_advertising_status(std::move(status));
  }
  co_return;
}

}  // namespace hub_core::lan
