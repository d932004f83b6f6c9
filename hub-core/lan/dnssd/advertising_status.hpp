// The DNS-SD advertisement's status record, written by the advertising
// refresh and withdrawal and copied by the health replies. Any thread; the
// lock is held only for a copy or a replacement.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "hub-core/model/status.hpp"

namespace hub_core::lan {

class AdvertisingStatus {
 public:
  model::AdvertisingStatus advertising_status_snapshot() const {
    std::shared_lock lock(mutex_);
    return status_;
  }

  void set_advertising_status(model::AdvertisingStatus status) {
    std::unique_lock lock(mutex_);
    status_ = std::move(status);
  }

  // Live: the addresses joined with ", " and the port; no error.
  void set_advertised(const std::vector<boost::asio::ip::address_v4>& addresses, std::uint16_t port);
  // Nothing announced, for the reason given (none: no fault).
  void set_withdrawn(std::optional<std::string> error);

 private:
  mutable std::shared_mutex mutex_;
  model::AdvertisingStatus status_;
};

}  // namespace hub_core::lan
