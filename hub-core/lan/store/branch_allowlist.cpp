/*
 * Turns the branch device list from a cloud reply into the allowlist in lan.db, then prunes
 * live.db to match. sync_branch_devices filters the raw entries with keep_branch_device and runs
 * the allowlist write on the blocking pool. Only after that write succeeds, and only when a live
 * store is open, it drops the snapshots of devices not in the synced list. branch_device_step
 * wraps the coroutine as the poll's step. Each failure ends in a warning and the coroutine returns
 * normally.
 */
#include "hub-core/lan/store/branch_allowlist.hpp"

#include <string>
#include <utility>

#include "hub-core/lan/store/store_jobs.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::lan {

namespace {

// A function-local static, so the logger is built once on first use. The tests match its
// "hub_core::kitchen" name.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::kitchen");
  return logger;
}

}  // namespace

// Lower-casing the hash lets it match sha256_digest's lower-case hex. An allowed kind other than
// "till" becomes Kitchen.
std::optional<AllowedDevice> keep_branch_device(const model::RawBranchDevice& device) {
  if (!model::branch_device_allowed(device)) return std::nullopt;
  return AllowedDevice{device.device_id, ascii_lower(device.credential_hash),
                       device.kind == "till" ? AllowedDeviceKind::Till : AllowedDeviceKind::Kitchen};
}

boost::asio::awaitable<void> sync_branch_devices(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                 LiveStoreHandle live_store,
                                                 std::vector<model::RawBranchDevice> devices,
                                                 std::size_t unreadable) {
  std::vector<AllowedDevice> kept;
  for (const auto& device : devices)
    if (auto allowed = keep_branch_device(device)) kept.push_back(std::move(*allowed));
  // Counts parsed and unreadable entries together: two parsed and one unreadable give 3. Only a
  // total of 0 lets an empty kept list empty the allowlist.
  const std::size_t sent = devices.size() + unreadable;
  if (sent > 0 && kept.empty()) {
    log().warn("no Branch device entry could be read; keeping the existing allowlist",
               {logging::field("sent", sent)});
    co_return;
  }

  auto synced = co_await sync_allowed_devices_blocking(pool, std::move(journal), std::move(kept),
                                                       std::move(live_store));
  if (!synced) {
    // The error is a variant: a JoinError when the pooled task itself failed, otherwise the
    // journal's own error.
    if (const auto* lost = std::get_if<runtime::JoinError>(&synced.error())) {
      log().warn("Branch device allowlist sync task panicked", {logging::field("error", lost->message)});
    } else {
      log().warn("failed to sync Branch device allowlist into lan.db",
                 {logging::field("error", std::get<ActionJournalError>(synced.error()).display())});
    }
    co_return;
  }
  // An empty live_store handle in the result means no live store is open, so nothing is pruned.
  if (!synced->live_store) co_return;

  // The ids of the devices still on the allowlist after the sync. The live store keeps snapshots
  // only for these ids.
  std::vector<std::string> ids;
  ids.reserve(synced->devices.size());
  for (auto& device : synced->devices) ids.push_back(std::move(device.device_id));
  auto pruned = co_await drop_snapshots_of_removed_devices_blocking(pool, std::move(synced->live_store),
                                                                    std::move(ids));
  if (pruned) co_return;
  if (const auto* lost = std::get_if<runtime::JoinError>(&pruned.error())) {
    log().warn("live.db prune task panicked", {logging::field("error", lost->message)});
  } else {
    log().warn("failed to prune live.db for removed devices",
               {logging::field("error", live_store_error_code(std::get<LiveStoreError>(pruned.error())))});
  }
}

// Captures copies of the two handles. Each call passes them into a new sync_branch_devices
// coroutine, so the step can run again on every poll.
cloud::BranchDeviceStep branch_device_step(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                           LiveStoreHandle live_store) {
  return [&pool, journal = std::move(journal), live_store = std::move(live_store)](
             std::vector<model::RawBranchDevice> devices, std::size_t unreadable) {
    return sync_branch_devices(pool, journal, live_store, std::move(devices), unreadable);
  };
}

}  // namespace hub_core::lan
