// The DNS-SD advertisement's status record, written by the advertising
// refresh and withdrawal and copied by the health replies.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub-core/model/status.hpp"
#include "hub-core/runtime/guarded.hpp"

namespace hub_core::lan {

using AdvertisingStatus = runtime::Guarded<model::AdvertisingStatus>;

// Live: the addresses joined with ", " and the port; no error.
void set_advertised(AdvertisingStatus& status, const std::vector<boost::asio::ip::address_v4>& addresses,
                    std::uint16_t port);
// Nothing announced, for the reason given (none: no fault).
void set_withdrawn(AdvertisingStatus& status, std::optional<std::string> error);

}  // namespace hub_core::lan
