// The two live routes of the LAN API: a till's snapshot of its open orders
// and shift, and the branch-wide view of every till that reported lately.
//
// A snapshot is checked whole before the device is authorised, and
// authorised before it is stored: two blocking-pool jobs, one after the
// other. A job that died answers its store's 500 without a log line; store
// errors go through `journal_error_response` and `live_store_error_response`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "hub-core/lan/server/lan_router.hpp"

namespace hub_core::lan {

inline constexpr std::size_t kMaxLiveBodyBytes = 512 * 1024;

inline constexpr std::string_view kLivePath = "/lan/v1/devices/{device_id}/live";
inline constexpr std::string_view kBranchLivePath = "/lan/v1/branch/live";

// PUT: 200 {"capturedAt", "fresh", "ok": true, "orderCount", "receivedAt", "tillId"}.
boost::asio::awaitable<LanResult> lan_put_live(LanState state, net::Request& request);

// GET: 200 {"generatedAt", "tills"} for any listed device's token, till or
// kitchen; `x-device-id` only chooses the refusal code of an unknown token.
boost::asio::awaitable<LanResult> lan_branch_live(LanState state, net::Request& request);

}  // namespace hub_core::lan
