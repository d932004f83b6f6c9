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
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub-core/lan/store/action_journal.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/lan/store/device_auth.hpp"
#include "hub-core/lan/store/live_store.hpp"
#include "hub-core/runtime/blocking_pool.hpp"

namespace hub_core::lan {

// The task lost, or the operation's own error.
template <typename StoreError>
using StoreJobError = std::variant<runtime::JoinError, StoreError>;

template <typename T>
using LiveJob = boost::asio::awaitable<std::expected<T, StoreJobError<LiveStoreError>>>;

LiveJob<LiveStoreHandle> open_live_store_blocking(runtime::BlockingPool& pool, std::filesystem::path path,
                                                  ClockHandle clock, LiveStoreSettings settings);
LiveJob<model::BranchLiveView> load_live_snapshots_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store);
LiveJob<StoredSnapshotSummary> store_till_snapshot_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store, std::string device_id,
                                                            TillSnapshot snapshot);
LiveJob<std::uint64_t> drop_snapshots_of_removed_devices_blocking(runtime::BlockingPool& pool,
                                                                  LiveStoreHandle store,
                                                                  std::vector<std::string> device_ids);

template <typename T>
using JournalJob = boost::asio::awaitable<std::expected<T, StoreJobError<ActionJournalError>>>;

// Who may read the branch live view.
enum class BranchReader {
  Allowed,          // the token is any listed device's, till or kitchen
  TillNotPaired,    // "TILL_NOT_PAIRED": no device id, or a listed one with another token
  DeviceNotSynced,  // "HUB_DEVICE_NOT_SYNCED": an unlisted device id
};

// The denial code of a refused reader; empty for an allowed one.
std::string_view branch_reader_denial_code(BranchReader reader);

// `is_token_allowed`, then, for an unknown token with a device id,
// `is_device_allowed`. A store error of either query is the result, never a
// denial.
std::expected<BranchReader, ActionJournalError> authorize_branch_reader(
    ActionJournal& journal, std::string_view token, const std::optional<std::string>& device_id);

// What a successful allowlist sync hands back for the live store's clean-up.
struct SyncedAllowlist {
  std::vector<AllowedDevice> devices;
  LiveStoreHandle live_store;  // null when the live store is not open
};

JournalJob<ActionJournalHandle> open_action_journal_blocking(
    runtime::BlockingPool& pool, std::filesystem::path path, ClockHandle clock, std::int64_t retention_ms,
    std::shared_ptr<const platform::SecretSealer> sealer);
JournalJob<BranchReader> authorize_branch_reader_blocking(runtime::BlockingPool& pool,
                                                          ActionJournalHandle journal, std::string token,
                                                          std::optional<std::string> device_id);
JournalJob<std::optional<std::vector<model::ActionStatus>>> action_status_blocking(
    runtime::BlockingPool& pool, ActionJournalHandle journal, std::string device_id, std::string token,
    std::vector<std::string> ids);
JournalJob<AppendOutcome> append_actions_blocking(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                  std::string device_id, std::string token,
                                                  std::vector<QueuedAction> actions);
JournalJob<DeviceAuth> authorize_device_blocking(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                 std::string device_id, std::string token);
JournalJob<std::vector<RelayBatch>> load_relay_batches_blocking(runtime::BlockingPool& pool,
                                                                ActionJournalHandle journal,
                                                                std::uint64_t max_devices,
                                                                std::uint64_t max_actions);
JournalJob<std::uint64_t> record_relay_outcomes_blocking(runtime::BlockingPool& pool,
                                                         ActionJournalHandle journal,
                                                         std::vector<RelayOutcome> outcomes);
// On success the device list and the live-store handle come back, for
// `drop_snapshots_of_removed_devices_blocking`; on failure both are dropped.
JournalJob<SyncedAllowlist> sync_allowed_devices_blocking(runtime::BlockingPool& pool,
                                                          ActionJournalHandle journal,
                                                          std::vector<AllowedDevice> devices,
                                                          LiveStoreHandle live_store);

}  // namespace hub_core::lan
