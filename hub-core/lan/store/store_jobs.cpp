/*
 * Turns each synchronous live-store and action-journal operation into a coroutine that runs it on
 * the blocking pool. Each public function builds a lambda that captures the store handle and its
 * arguments by move, then hands it to run_store_job. run_store_job awaits the pool and folds two
 * failure layers, a lost task and the operation's own error, into one std::expected whose error is
 * a StoreJobError variant. The branch-reader check and its denial codes are plain synchronous
 * code, wrapped by one of the jobs like any other operation.
 */
#include "hub-core/lan/store/store_jobs.hpp"

#include <type_traits>
#include <utility>

namespace hub_core::lan {
namespace {

// Runs `job` on the pool and gives its result with the task's loss as one
// more error.
template <typename Job, typename R = std::invoke_result_t<Job&>>
boost::asio::awaitable<std::expected<typename R::value_type, StoreJobError<typename R::error_type>>>
run_store_job(runtime::BlockingPool& pool, Job job) {
  using Error = StoreJobError<typename R::error_type>;
  // `done` fails when the task was lost; otherwise it holds the job's own result R, which must be
  // a std::expected so that value_type and error_type exist.
  auto done = co_await pool.run(std::move(job));
  // Index 0 is runtime::JoinError and index 1 the store's error; naming the alternative by index
  // builds exactly that one, with no conversion choosing between them.
  if (!done) co_return std::unexpected(Error(std::in_place_index<0>, std::move(done.error())));
  if (!*done) co_return std::unexpected(Error(std::in_place_index<1>, std::move(done->error())));
  // Both layers succeeded, so the value is moved out of the inner expected into the outer one.
  co_return std::move(**done);
}

}  // namespace

LiveJob<LiveStoreHandle> open_live_store_blocking(runtime::BlockingPool& pool, std::filesystem::path path,
                                                  ClockHandle clock, LiveStoreSettings settings) {
  // The path and clock are moved in and the settings copied, so the job borrows nothing from a
  // caller that may stop waiting.
  auto job = [path = std::move(path), clock = std::move(clock), settings] {
    return open_live_store(path, clock, settings);
  };
  return run_store_job(pool, std::move(job));
}

LiveJob<model::BranchLiveView> load_live_snapshots_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store) {
  // The handle is captured by value, so the store stays alive until the job ends even if every
  // other owner drops it.
  auto job = [store = std::move(store)] { return load_live_snapshots(*store); };
  return run_store_job(pool, std::move(job));
}

LiveJob<StoredSnapshotSummary> store_till_snapshot_blocking(runtime::BlockingPool& pool,
                                                            LiveStoreHandle store, std::string device_id,
                                                            TillSnapshot snapshot) {
  // mutable lets the captured snapshot be moved into the operation instead of copied, since
  // captures are otherwise const.
  auto job = [store = std::move(store), device_id = std::move(device_id),
              snapshot = std::move(snapshot)]() mutable {
    return store_till_snapshot(*store, device_id, std::move(snapshot));
  };
  return run_store_job(pool, std::move(job));
}

LiveJob<std::uint64_t> drop_snapshots_of_removed_devices_blocking(runtime::BlockingPool& pool,
                                                                  LiveStoreHandle store,
                                                                  std::vector<std::string> device_ids) {
  auto job = [store = std::move(store), device_ids = std::move(device_ids)] {
    return drop_snapshots_of_removed_devices(*store, device_ids);
  };
  return run_store_job(pool, std::move(job));
}

// A value outside the three enumerators falls past the switch and is still denied, as
// TILL_NOT_PAIRED.
std::string_view branch_reader_denial_code(BranchReader reader) {
  switch (reader) {
    case BranchReader::Allowed: return "";
    case BranchReader::TillNotPaired: return "TILL_NOT_PAIRED";
    case BranchReader::DeviceNotSynced: return "HUB_DEVICE_NOT_SYNCED";
  }
  return "TILL_NOT_PAIRED";
}

// Trace: for the token "unknown" with a listed device id, is_token_allowed gives false and
// is_device_allowed gives true, so the result is TillNotPaired; with an unlisted id it is
// DeviceNotSynced.
std::expected<BranchReader, ActionJournalError> authorize_branch_reader(
    ActionJournal& journal, std::string_view token, const std::optional<std::string>& device_id) {
  auto token_allowed = is_token_allowed(journal, token);
  if (!token_allowed) return std::unexpected(std::move(token_allowed.error()));
  if (*token_allowed) return BranchReader::Allowed;
  // With no device id there is nothing to look up, so the second query is skipped.
  if (!device_id) return BranchReader::TillNotPaired;
  auto device_allowed = is_device_allowed(journal, *device_id);
  if (!device_allowed) return std::unexpected(std::move(device_allowed.error()));
  return *device_allowed ? BranchReader::TillNotPaired : BranchReader::DeviceNotSynced;
}

JournalJob<ActionJournalHandle> open_action_journal_blocking(
    runtime::BlockingPool& pool, std::filesystem::path path, ClockHandle clock, std::int64_t retention_ms,
    std::shared_ptr<const platform::SecretSealer> sealer) {
  // The return type is spelled out because the two returns differ in type. The opened journal
  // moves into a shared_ptr, the handle the other journal jobs take.
  auto job = [path = std::move(path), clock = std::move(clock), retention_ms,
              sealer = std::move(sealer)]() -> std::expected<ActionJournalHandle, ActionJournalError> {
    auto journal = open_action_journal_with(path, clock, retention_ms, sealer);
    if (!journal) return std::unexpected(std::move(journal.error()));
    return std::make_shared<ActionJournal>(std::move(*journal));
  };
  return run_store_job(pool, std::move(job));
}

JournalJob<BranchReader> authorize_branch_reader_blocking(runtime::BlockingPool& pool,
                                                          ActionJournalHandle journal, std::string token,
                                                          std::optional<std::string> device_id) {
  auto job = [journal = std::move(journal), token = std::move(token), device_id = std::move(device_id)] {
    return authorize_branch_reader(*journal, token, device_id);
  };
  return run_store_job(pool, std::move(job));
}

JournalJob<std::optional<std::vector<model::ActionStatus>>> action_status_blocking(
    runtime::BlockingPool& pool, ActionJournalHandle journal, std::string device_id, std::string token,
    std::vector<std::string> ids) {
  auto job = [journal = std::move(journal), device_id = std::move(device_id), token = std::move(token),
              ids = std::move(ids)] { return action_status(*journal, device_id, token, ids); };
  return run_store_job(pool, std::move(job));
}

JournalJob<AppendOutcome> append_actions_blocking(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                  std::string device_id, std::string token,
                                                  std::vector<QueuedAction> actions) {
  auto job = [journal = std::move(journal), device_id = std::move(device_id), token = std::move(token),
              actions = std::move(actions)] { return append_actions(*journal, device_id, token, actions); };
  return run_store_job(pool, std::move(job));
}

JournalJob<DeviceAuth> authorize_device_blocking(runtime::BlockingPool& pool, ActionJournalHandle journal,
                                                 std::string device_id, std::string token) {
  auto job = [journal = std::move(journal), device_id = std::move(device_id), token = std::move(token)] {
    return authorize_device(*journal, device_id, token);
  };
  return run_store_job(pool, std::move(job));
}

JournalJob<std::vector<RelayBatch>> load_relay_batches_blocking(runtime::BlockingPool& pool,
                                                                ActionJournalHandle journal,
                                                                std::uint64_t max_devices,
                                                                std::uint64_t max_actions) {
  // The two limits are plain numbers copied into the job and passed on as they stand.
  auto job = [journal = std::move(journal), max_devices, max_actions] {
    return load_relay_batches(*journal, max_devices, max_actions);
  };
  return run_store_job(pool, std::move(job));
}

JournalJob<std::uint64_t> record_relay_outcomes_blocking(runtime::BlockingPool& pool,
                                                         ActionJournalHandle journal,
                                                         std::vector<RelayOutcome> outcomes) {
  auto job = [journal = std::move(journal), outcomes = std::move(outcomes)] {
    return record_relay_outcomes(*journal, outcomes);
  };
  return run_store_job(pool, std::move(job));
}

JournalJob<SyncedAllowlist> sync_allowed_devices_blocking(runtime::BlockingPool& pool,
                                                          ActionJournalHandle journal,
                                                          std::vector<AllowedDevice> devices,
                                                          LiveStoreHandle live_store) {
  // mutable lets the devices and the live-store handle be moved out into the result after the
  // sync.
  auto job = [journal = std::move(journal), devices = std::move(devices),
              live_store =
                  std::move(live_store)]() mutable -> std::expected<SyncedAllowlist, ActionJournalError> {
    // The list goes to the sync by reference and is moved only afterwards, so on success it comes
    // back whole.
    if (auto synced = sync_allowed_devices(*journal, devices); !synced) {
      return std::unexpected(std::move(synced.error()));
    }
    // The live-store handle passes through untouched, null included; this job never uses it.
    return SyncedAllowlist{std::move(devices), std::move(live_store)};
  };
  return run_store_job(pool, std::move(job));
}

}  // namespace hub_core::lan
