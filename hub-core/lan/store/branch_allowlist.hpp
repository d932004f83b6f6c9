// The cloud poll's device allowlist step over the LAN stores: the branch
// devices of a hub status reply replace the allowlist in `lan.db`, and the
// live snapshots of devices no longer on it are dropped from `live.db`.
// Nothing here fails the poll's cycle: each failure is logged and the stored
// allowlist stays as it was.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <vector>

#include "hub-core/cloud/kitchen_poll.hpp"
#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/store/live_store.hpp"
#include "hub-core/model/cloud_replies.hpp"
#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::lan {

// An allowed entry (kind "till" or "kitchen", a device id, a 64-byte hash)
// with its hash lower-cased; none for any other.
std::optional<AllowedDevice> keep_branch_device(const model::RawBranchDevice& device);

// Keeps the usable entries; when the cloud sent entries and none is usable the
// allowlist is left alone, otherwise it becomes exactly the kept list (an empty
// reply empties it) and the live store, when open, is pruned to it.
boost::asio::awaitable<void> sync_branch_devices(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                 LiveStoreHandle live_store,
                                                 std::vector<model::RawBranchDevice> devices,
                                                 std::size_t unreadable);

// The step as the cloud poll takes it; the pool must outlive the poll.
cloud::BranchDeviceStep branch_device_step(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                           LiveStoreHandle live_store);

}  // namespace hub_core::lan
