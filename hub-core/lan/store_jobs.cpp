/*
 * Each function moves its arguments into a lambda, hands the lambda to the blocking pool and
 * awaits the pool's wrapped result. The synchronous live-store call therefore runs on a pool
 * thread while the calling coroutine is suspended.
 */
#include "hub-core/lan/store_jobs.hpp"

namespace hub_core::lan {

LiveJob<LiveStoreHandle> open_live_store_blocking(runtime::BlockingPool& pool, std::filesystem::path path,
                                                  ClockHandle clock, LiveStoreSettings settings) {
  auto job = [path = std::move(path), clock = std::move(clock), settings] {
    return open_live_store(path, clock, settings);
  };
  co_return co_await pool.run(std::move(job));
}

LiveJob<model::BranchLiveView> load_live_snapshots_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store) {
  // The handle is captured by value, so the store stays alive for the whole job even if the caller
  // drops its own handle first.
  auto job = [store = std::move(store)] { return load_live_snapshots(*store); };
  co_return co_await pool.run(std::move(job));
}

LiveJob<StoredSnapshotSummary> store_till_snapshot_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store, std::string device_id,
                                                            TillSnapshot snapshot) {
  auto job = [store = std::move(store), device_id = std::move(device_id),
              snapshot = std::move(snapshot)]() mutable {
    return store_till_snapshot(*store, device_id, std::move(snapshot));
  };
  co_return co_await pool.run(std::move(job));
}

LiveJob<model::LiveCounts> live_counts_blocking(runtime::BlockingPool& pool, LiveStoreHandle store) {
  // The counts job runs live_capture_times, whose result is the LiveCounts delivered to the
  // caller.
  auto job = [store = std::move(store)] { return live_capture_times(*store); };
  co_return co_await pool.run(std::move(job));
}

LiveJob<std::uint64_t> drop_snapshots_of_removed_devices_blocking(runtime::BlockingPool& pool,
                                                                  LiveStoreHandle store,
                                                                  std::vector<std::string> device_ids) {
  auto job = [store = std::move(store), device_ids = std::move(device_ids)] {
    // The operation reads the job's own copy of device_ids, so the caller's vector may already be
    // gone when the job runs.
    return drop_snapshots_of_removed_devices(*store, device_ids);
  };
  co_return co_await pool.run(std::move(job));
}

}  // namespace hub_core::lan
