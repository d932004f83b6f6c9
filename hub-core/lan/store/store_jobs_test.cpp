/*
 * Drives the store jobs end to end against real stores in a temporary directory, through an
 * AsyncRig whose pool has one thread. The live-store tests check that a job its caller abandoned
 * still commits, and that a throwing operation comes back as a JoinError yet still releases its
 * store. They also check that the snapshot jobs store and drop as expected. The journal tests
 * check the branch-reader outcomes, an action's path from append to relayed status, and an
 * allowlist sync that hands its list and live store back. Most tests end by checking that every
 * job gave its handle back.
 */
#include "hub-core/lan/store/store_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <stdexcept>

#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::AsyncRig;
using hub_core::testing::sleep_for;

// The fixed time every clock here reports, in milliseconds; the snapshots carry it as their
// capture time.
constexpr std::int64_t start_ms = 1'718'000'000'000;

// A clock that throws once armed: an operation that ends abnormally.
class ThrowingClock final : public Clock {
 public:
  // Once armed, any store operation that reads the time throws; the tests arm it only after the
  // open, so the open succeeds.
  std::int64_t now_ms() const override {
    if (armed) throw std::runtime_error("clock unplugged");
    return start_ms;
  }
  // Atomic because the test thread sets it while the pool thread reads it.
  mutable std::atomic<bool> armed{false};
};

TillSnapshot snapshot(std::string till_id) {
  TillSnapshot s;
  s.till_id = std::move(till_id);
  s.till_name = "Bar";
  s.captured_at = "2024-06-10T06:13:20Z";
  s.captured_at_ms = start_ms;
  return s;
}

// The store's own error of a failed job; a lost task as an Io error naming it.
template <typename StoreError>
StoreError store_error_of(const StoreJobError<StoreError>& error) {
  // The made-up error puts "task lost: " before the join message, relying on StoreError having
  // kind, Kind::Io and text.
  if (const auto* lost = std::get_if<runtime::JoinError>(&error)) {
    StoreError io;
    io.kind = StoreError::Kind::Io;
    io.text = "task lost: " + lost->message;
    return io;
  }
  return std::get<StoreError>(error);
}

class StoreJobsTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "live.db"; }

  // A failed or null open is flagged and returns nullptr, so the caller's ASSERT_TRUE stops the
  // test.
  LiveStoreHandle open(ClockHandle clock) {
    return rig_.run([&]() -> asio::awaitable<LiveStoreHandle> {
      LiveStoreSettings settings{};
      auto opened = co_await open_live_store_blocking(rig_.pool(), path(), clock, std::move(settings));
      EXPECT_TRUE(opened && *opened);
      co_return opened ? *opened : nullptr;
    }());
  }

  hub_core::testing::TempDir dir_;
  AsyncRig rig_{1, 1};
};

TEST_F(StoreJobsTest, AStoreWhoseCallerStoppedWaitingStillCommits) {
  LiveStoreHandle store = open(std::make_shared<ManualClock>(start_ms));
  ASSERT_TRUE(store);
  std::promise<void> release;
  auto released = release.get_future().share();
  const auto view = rig_.run([&]() -> asio::awaitable<LiveResult<model::BranchLiveView>> {
    // The one pool thread is busy, so the store waits in the queue when its
    // caller gives up.
    asio::post(rig_.pool().executor(), [released] { released.wait(); });
    // The || operator races the store job against a 5 ms sleep and returns a variant whose index
    // names the winner; index 1 means the sleep won while the store job still waited behind the
    // blocker.
    auto raced = co_await (store_till_snapshot_blocking(rig_.pool(), store, "device-1", snapshot("till-1")) ||
                           sleep_for(std::chrono::milliseconds(5)));
    EXPECT_EQ(raced.index(), 1u);
    // Releasing the blocker frees the pool thread; the abandoned store job then runs, and the
    // later load must see till-1.
    release.set_value();
    auto loaded = co_await load_live_snapshots_blocking(rig_.pool(), store);
    if (!loaded) co_return std::unexpected(store_error_of(loaded.error()));
    co_return std::move(*loaded);
  }());
  ASSERT_TRUE(view.has_value()) << live_store_error_code(view.error());
  ASSERT_EQ(view->tills.size(), 1u);
  EXPECT_EQ(view->tills[0].till_id, "till-1");
}

TEST_F(StoreJobsTest, AThrowingJobIsAJoinFailureAndTheStoreStillCloses) {
  auto clock = std::make_shared<ThrowingClock>();
  LiveStoreHandle store = open(clock);
  ASSERT_TRUE(store);
  std::weak_ptr<LiveStore> watch = store;
  // Armed after the open, so only the load's time reading throws.
  clock->armed = true;
  const auto failed =
      rig_.run([&]() -> asio::awaitable<std::expected<model::BranchLiveView, StoreJobError<LiveStoreError>>> {
        co_return co_await load_live_snapshots_blocking(rig_.pool(), store);
      }());
  ASSERT_FALSE(failed.has_value());
  // The exception becomes the JoinError alternative, carrying the exception's message unchanged.
  ASSERT_TRUE(std::holds_alternative<runtime::JoinError>(failed.error()));
  EXPECT_EQ(std::get<runtime::JoinError>(failed.error()).message, "clock unplugged");
  // A count of one means the job's captured handle was destroyed before the result came back.
  EXPECT_EQ(store.use_count(), 1) << "the job gave its handle back";

  store.reset();
  // Dropping the last handle must destroy the store; the missing -wal file then shows the
  // connection closed.
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(fs::exists(dir_.path() / "live.db-wal")) << "the connection closed and checkpointed";
}

TEST_F(StoreJobsTest, TheOtherJobsRunTheirOperations) {
  LiveStoreHandle store = open(std::make_shared<ManualClock>(start_ms));
  ASSERT_TRUE(store);
  rig_.run([&]() -> asio::awaitable<void> {
    auto stored = co_await store_till_snapshot_blocking(rig_.pool(), store, "device-1", snapshot("till-1"));
    CO_ASSERT_TRUE(stored);
    EXPECT_EQ(stored->till_id, "till-1");
    EXPECT_TRUE(stored->fresh);
    auto again = co_await store_till_snapshot_blocking(rig_.pool(), store, "device-2", snapshot("till-2"));
    CO_ASSERT_TRUE(again);
    // Called directly on the store, not through a job; two stored tills give LiveCounts{2, 2}.
    auto counts = live_capture_times(*store);
    CO_ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (model::LiveCounts{2, 2}));
    // Only device-2 stays allowed, so device-1's one snapshot is dropped.
    std::vector<std::string> allowed{"device-2"};
    auto dropped =
        co_await drop_snapshots_of_removed_devices_blocking(rig_.pool(), store, std::move(allowed));
    CO_ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, 1u);
  }());
  EXPECT_EQ(store.use_count(), 1);
}

class JournalJobsTest : public ::testing::Test {
 protected:
  ActionJournalHandle open_journal() {
    return rig_.run([&]() -> asio::awaitable<ActionJournalHandle> {
      auto opened = co_await open_action_journal_blocking(rig_.pool(), dir_.path() / "lan.db", clock_,
                                                          default_retention_ms, sealer_);
      EXPECT_TRUE(opened && *opened);
      co_return opened ? *opened : nullptr;
    }());
  }

  // Device A a till with token A, device B a kitchen device with token B.
  void allow(const ActionJournalHandle& journal) {
    // The journal gets SHA-256 digests of the tokens, not the tokens; the sync is called directly
    // because this is setup, not the job under test.
    const std::vector<AllowedDevice> devices = {
        {std::string(test::device_a), sha256_digest(test::token_a), AllowedDeviceKind::Till},
        {std::string(test::device_b), sha256_digest(test::token_b), AllowedDeviceKind::Kitchen},
    };
    ASSERT_TRUE(sync_allowed_devices(*journal, devices).has_value());
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "keys" / "seal.key");
  AsyncRig rig_{1, 1};
};

TEST_F(JournalJobsTest, BranchReaders) {
  ActionJournalHandle journal = open_journal();
  ASSERT_TRUE(journal);
  allow(journal);
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> device_id;
    BranchReader want;
  };
  // A well-formed device id that allow() never lists.
  const std::string unknown_device = "11111111-2222-4333-8444-555555555555";
  // The token is checked first, so token A with device B's id is allowed. An unknown token is
  // TILL_NOT_PAIRED both with no id and with a listed id.
  const Case cases[] = {
      {"a kitchen device's token, no id", std::string(test::token_b), std::nullopt, BranchReader::Allowed},
      {"another device's token", std::string(test::token_a), std::string(test::device_b),
       BranchReader::Allowed},
      {"an unknown token, no id", "unknown", std::nullopt, BranchReader::TillNotPaired},
      {"an unknown token, a listed id", "unknown", std::string(test::device_a), BranchReader::TillNotPaired},
      {"an unknown token, an unknown id", "unknown", unknown_device, BranchReader::DeviceNotSynced},
  };
  for (const auto& c : cases) {
    const auto got = rig_.run([&]() -> asio::awaitable<std::expected<BranchReader, ActionJournalError>> {
      auto reader = co_await authorize_branch_reader_blocking(rig_.pool(), journal, c.token, c.device_id);
      if (!reader) co_return std::unexpected(store_error_of(reader.error()));
      co_return *reader;
    }());
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_EQ(branch_reader_denial_code(BranchReader::TillNotPaired), "TILL_NOT_PAIRED");
  EXPECT_EQ(branch_reader_denial_code(BranchReader::DeviceNotSynced), "HUB_DEVICE_NOT_SYNCED");

  // A database failure is the store's error, not a denial.
  {
    // A second connection drops the allowlist table so the next lookup fails; the block closes
    // that connection before the check.
    auto raw = store::open_store(dir_.path() / "lan.db");
    ASSERT_TRUE(raw && raw->execute_script("DROP TABLE allowed_devices"));
  }
  // Called directly, without the pool, to see the raw store error.
  const auto failed = authorize_branch_reader(*journal, "unknown", unknown_device);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ActionJournalError::Kind::Database);
  EXPECT_TRUE(failed.error().display().starts_with("ACTION_JOURNAL_DATABASE: ")) << failed.error().display();
}

TEST_F(JournalJobsTest, AnActionFromAppendToRelayedThroughTheJobs) {
  ActionJournalHandle journal = open_journal();
  ASSERT_TRUE(journal);
  allow(journal);
  rig_.run([&]() -> asio::awaitable<void> {
    auto auth = co_await authorize_device_blocking(rig_.pool(), journal, std::string(test::device_a),
                                                   std::string(test::token_a));
    CO_ASSERT_TRUE(auth);
    EXPECT_EQ(*auth, DeviceAuth::Allowed);

    std::vector<QueuedAction> actions{test::queued(1, 1), test::queued(2, 2)};
    auto appended = co_await append_actions_blocking(rig_.pool(), journal, std::string(test::device_a),
                                                     std::string(test::token_a), std::move(actions));
    CO_ASSERT_TRUE(appended);
    EXPECT_EQ(appended->inserted, 2u);

    // Counted directly: both appended actions are still on the hub.
    auto counts = count_actions_by_state(*journal);
    CO_ASSERT_TRUE(counts);
    EXPECT_EQ(counts->on_hub, 2u);

    // At most 10 devices and 50 actions; both actions are device A's, so one batch comes back,
    // expected as ids 1 then 2.
    auto batches = co_await load_relay_batches_blocking(rig_.pool(), journal, 10, 50);
    CO_ASSERT_TRUE(batches && batches->size() == 1);
    EXPECT_EQ((*batches)[0].ids, (std::vector<std::string>{test::action_id(1), test::action_id(2)}));

    std::vector<RelayOutcome> outcomes;
    // Each id is marked Relayed, so the recording counts 2.
    for (const auto& id : (*batches)[0].ids)
      outcomes.push_back({id, std::nullopt, json::Value(), model::ActionState::Relayed});
    auto recorded = co_await record_relay_outcomes_blocking(rig_.pool(), journal, std::move(outcomes));
    CO_ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, 2u);

    // Action 2's status, read as device A with its token, must now be Relayed.
    std::vector<std::string> ids{test::action_id(2)};
    auto status = co_await action_status_blocking(rig_.pool(), journal, std::string(test::device_a),
                                                  std::string(test::token_a), std::move(ids));
    CO_ASSERT_TRUE(status && *status && (**status).size() == 1);
    EXPECT_EQ((**status)[0].status, model::ActionState::Relayed);
  }());
  // Every job captured the handle; a count of one means each released it.
  EXPECT_EQ(journal.use_count(), 1) << "every job gave its handle back";
}

TEST_F(JournalJobsTest, TheAllowlistSyncHandsBackTheListAndTheLiveStoreForItsCleanUp) {
  ActionJournalHandle journal = open_journal();
  ASSERT_TRUE(journal);
  auto live = open_live_store(dir_.path() / "live.db", clock_);
  ASSERT_TRUE(live.has_value());
  LiveStoreHandle store = std::move(*live);
  // Snapshots for both devices are stored directly before the sync allows only device A.
  ASSERT_TRUE(store_till_snapshot(*store, std::string(test::device_a), snapshot("till-a")));
  ASSERT_TRUE(store_till_snapshot(*store, std::string(test::device_b), snapshot("till-b")));

  const std::vector<AllowedDevice> devices = {
      {std::string(test::device_a), sha256_digest(test::token_a), AllowedDeviceKind::Till}};
  const auto dropped = rig_.run([&]() -> asio::awaitable<std::uint64_t> {
    auto synced = co_await sync_allowed_devices_blocking(rig_.pool(), journal, devices, store);
    if (!synced) {
      ADD_FAILURE() << "the sync failed";
      co_return 0;
    }
    SyncedAllowlist back = std::move(*synced);
    EXPECT_EQ(back.devices, devices);
    EXPECT_EQ(back.live_store, store);
    std::vector<std::string> ids;
    for (const auto& device : back.devices) ids.push_back(device.device_id);
    // The list and handle handed back feed the drop job; device B's snapshot is removed, so the
    // count is 1.
    auto removed = co_await drop_snapshots_of_removed_devices_blocking(
        rig_.pool(), std::move(back.live_store), std::move(ids));
    co_return removed ? *removed : 0;
  }());
  EXPECT_EQ(dropped, 1u);
  // The sync also removed device B from the journal's allowlist.
  EXPECT_EQ(is_device_allowed(*journal, test::device_b), false);
  EXPECT_EQ(store.use_count(), 1);

  // Without a live store the sync hands back none.
  const bool none_back = rig_.run([&]() -> asio::awaitable<bool> {
    // A null live-store handle comes back null while the sync itself succeeds.
    auto synced = co_await sync_allowed_devices_blocking(rig_.pool(), journal, devices, nullptr);
    co_return synced && !synced->live_store;
  }());
  EXPECT_TRUE(none_back);
}

}  // namespace
}  // namespace hub_core::lan
