// The LAN stores' operations as blocking-pool jobs, for the async code of the
// LAN start, the LAN routes, the relay, the cloud poll and the health reports.
//
// Each job owns what it uses: a reference to the store and its own copies of
// the arguments, moved in, so it borrows nothing from its caller. Once handed
// to the pool it runs to its end even when its caller stops waiting (a client
// that went away), and it releases the store before its result is delivered.
// The result is the operation's own; a job that throws comes back as a
// `runtime::JoinError`, which each caller turns into its own reply.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hub-core/lan/live_store.hpp"
#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::lan {

template <typename T>
using LiveJob = boost::asio::awaitable<runtime::BlockingResult<LiveResult<T>>>;

LiveJob<LiveStoreHandle> open_live_store_blocking(runtime::BlockingPool& pool, std::filesystem::path path,
                                                  ClockHandle clock, LiveStoreSettings settings);
LiveJob<model::BranchLiveView> load_live_snapshots_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store);
LiveJob<StoredSnapshotSummary> store_till_snapshot_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store, std::string device_id,
                                                            TillSnapshot snapshot);
LiveJob<model::LiveCounts> live_counts_blocking(runtime::BlockingPool& pool, LiveStoreHandle store);
LiveJob<std::uint64_t> drop_snapshots_of_removed_devices_blocking(runtime::BlockingPool& pool,
                                                                  LiveStoreHandle store,
                                                                  std::vector<std::string> device_ids);

}  // namespace hub_core::lan
