/*
 * Drives the blocking jobs through an async rig whose pool has a single thread. The tests check
 * three things. A job abandoned by its caller still commits. A throwing operation comes back as a
 * join error and hands its store handle back. The other jobs return their operations' results.
 */
#include "hub-core/lan/store_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <stdexcept>

#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::lan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using hub_core::testing::AsyncRig;
using hub_core::testing::sleep_for;

constexpr std::int64_t start_ms = 1'718'000'000'000;

// A clock that throws once armed: an operation that ends abnormally.
class ThrowingClock final : public Clock {
 public:
  // The pool thread reads armed while the test thread sets it, hence the atomic. It stays false
  // during open so that the store can open.
  std::int64_t now_ms() const override {
    if (armed) throw std::runtime_error("clock unplugged");
    return start_ms;
  }
  mutable std::atomic<bool> armed{false};
};

TillSnapshot snapshot(std::string till_id) {
  TillSnapshot s;
  s.till_id = std::move(till_id);
  s.till_name = "Bar";
  // The two fields agree: 1'718'000'000'000 ms is 2024-06-10 06:13:20 UTC.
  s.captured_at = "2024-06-10T06:13:20Z";
  s.captured_at_ms = start_ms;
  return s;
}

class StoreJobsTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "live.db"; }

  LiveStoreHandle open(ClockHandle clock) {
    return rig_.run([&]() -> asio::awaitable<LiveStoreHandle> {
      auto opened = co_await open_live_store_blocking(rig_.pool(), path(), clock, LiveStoreSettings{});
      EXPECT_TRUE(opened && *opened);
      // The outer check is the pool's join result and the inner one is the store's own. Either
      // failing gives a null handle, which the caller's ASSERT then stops on.
      co_return opened&&* opened ? **opened : nullptr;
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
    // The snapshot job cannot start while the pool thread waits on released, so the 5 ms sleep
    // wins the race and the job stays queued.
    auto raced = co_await (store_till_snapshot_blocking(rig_.pool(), store, "device-1", snapshot("till-1")) ||
                           sleep_for(std::chrono::milliseconds(5)));
    EXPECT_EQ(raced.index(), 1u);
    // Freeing the pool thread lets the queued store run. The later load finding exactly till-1
    // shows the abandoned job committed.
    release.set_value();
    auto loaded = co_await load_live_snapshots_blocking(rig_.pool(), store);
    co_return loaded ? std::move(*loaded) : LiveResult<model::BranchLiveView>();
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
  // Arming only after open makes the counts job the one operation that throws.
  clock->armed = true;
  const auto failed =
      rig_.run([&]() -> asio::awaitable<runtime::BlockingResult<LiveResult<model::LiveCounts>>> {
        co_return co_await live_counts_blocking(rig_.pool(), store);
      }());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "clock unplugged");
  EXPECT_EQ(store.use_count(), 1) << "the job gave its handle back";

  // The test's handle is now the only one, so resetting it must destroy the store.
  store.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(fs::exists(dir_.path() / "live.db-wal")) << "the connection closed and checkpointed";
}

TEST_F(StoreJobsTest, TheOtherJobsRunTheirOperations) {
  LiveStoreHandle store = open(std::make_shared<ManualClock>(start_ms));
  ASSERT_TRUE(store);
  rig_.run([&]() -> asio::awaitable<void> {
    auto stored = co_await store_till_snapshot_blocking(rig_.pool(), store, "device-1", snapshot("till-1"));
    CO_ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->till_id, "till-1");
    EXPECT_TRUE((*stored)->fresh);
    auto again = co_await store_till_snapshot_blocking(rig_.pool(), store, "device-2", snapshot("till-2"));
    CO_ASSERT_TRUE(again && *again);
    auto counts = co_await live_counts_blocking(rig_.pool(), store);
    CO_ASSERT_TRUE(counts && *counts);
    // Two tills stored from two devices give LiveCounts{2, 2}.
    EXPECT_EQ(**counts, (model::LiveCounts{2, 2}));
    std::vector<std::string> allowed{"device-2"};
    auto dropped =
        co_await drop_snapshots_of_removed_devices_blocking(rig_.pool(), store, std::move(allowed));
    CO_ASSERT_TRUE(dropped && *dropped);
    // Only device-2 is in the allowed list, so device-1's single snapshot is the one dropped.
    EXPECT_EQ(**dropped, 1u);
  }());
  // By now every job has released the handle it captured.
  EXPECT_EQ(store.use_count(), 1);
}

}  // namespace
}  // namespace hub_core::lan
