// The two action routes of the LAN API: a till's batch of actions posted to
// the journal, and the journal state of actions it posted earlier.
//
// Both check who is calling before anything else, in a fixed order that the
// tills rely on for their error codes, and refuse a batch before the journal
// is touched. Journal work runs as one blocking-pool job per request; a job
// that died answers 500 "HUB_JOURNAL_FAILED" without a log line, a store
// error goes through `journal_error_response`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>

#include "hub-core/lan/server/lan_router.hpp"

namespace hub_core::lan {

inline constexpr std::size_t kMaxActionBodyBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxActionsPerBatch = 50;
inline constexpr std::size_t kMaxStatusIds = 100;

inline constexpr std::string_view kActionsPath = "/lan/v1/devices/{device_id}/actions";
inline constexpr std::string_view kActionStatusPath = "/lan/v1/devices/{device_id}/actions/status";

// POST: 200 {"accepted", "status": "on_hub"}, or 409 "ACTION_CONFLICT" with
// `conflicts` as well (the accepted ones stay stored). New rows wake the relay.
boost::asio::awaitable<LanResult> lan_submit_actions(LanState state, net::Request& request);

// GET ?ids=..: 200 {"actions": statuses in request order, "unknown": the
// requested ids with no status, duplicates kept}.
boost::asio::awaitable<LanResult> lan_action_status(LanState state, net::Request& request);

}  // namespace hub_core::lan
