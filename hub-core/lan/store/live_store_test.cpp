/*
 * Drives the live store through its public functions, with a ManualClock that the tests set by
 * hand and a second raw SQLite connection that reads and alters the file behind the store's back.
 * The fixture opens the store lazily, so a test can plant files or move the clock first, and
 * reopen reruns the whole open: schema check, prune, damage repair and the loading of the kept
 * times. The checks compare what the store returns, what the raw SQL finds and what the kept
 * counts say, across the freshness and window bounds. LiveStoreStartup covers a damaged file being
 * moved aside, and the failures that leave the files where they are.
 */
#include "hub-core/lan/store/live_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <stdexcept>

#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/time_text.hpp"

namespace hub_core::lan {
namespace {

namespace fs = std::filesystem;
using hub_core::testing::read_file;

// Formats as "2024-06-10T06:13:20Z", as the summary check below shows with 123 ms added.
constexpr std::int64_t start_ms = 1'718'000'000'000;
// Equal to the default window of LiveStoreSettings, a day; the fixture opens with the defaults, so
// the two must change together.
constexpr std::int64_t window_ms = 86'400'000;

// Writes the bytes exactly and truncates any older content, so a test can plant garbage or stale
// companion files.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Only an order made with_line gets a kitchen line, which lets the payload test check that an
// order without lines writes no kitchenLines key.
model::LiveOpenOrder make_order(std::string id, bool with_line = false) {
  model::LiveOpenOrder order;
  order.order_id = std::move(id);
  order.order_number = "A-17";
  order.order_type = model::LiveOrderType::Takeaway;
  order.table_name = "";
  order.status = model::LiveOrderStatus::Held;
  order.total_piastres = 12500;
  order.line_count = 3;
  order.revision = 4;
  order.updated_at = "2024-01-01T09:59:00.5+02:00";
  if (with_line) {
    order.kitchen_lines.push_back(model::LiveKitchenLine{"line-1", "\u0634\u0627\u0648\u0631\u0645\u0627", 2,
                                                         std::nullopt, "no onions", "2024-01-01T09:58:00Z",
                                                         model::LiveKitchenLineStatus::Fired});
  }
  return order;
}

// Sets captured_at and captured_at_ms from the same instant; the freshness test overwrites
// captured_at_ms alone, so only the number decides freshness.
TillSnapshot make_snapshot(std::string till_id, std::string name, std::int64_t captured_ms) {
  TillSnapshot s;
  s.till_id = std::move(till_id);
  s.till_name = std::move(name);
  s.captured_at = format_utc_ms(captured_ms);
  s.captured_at_ms = captured_ms;
  s.open_orders = {make_order("order-1"), make_order("order-2", true)};
  s.open_shift = model::LiveOpenShift{"shift-1", "2024-01-01T06:00:00Z", "Mona"};
  return s;
}

// On failure the test is marked failed with the error's code, not stopped, and the value is then
// returned.
template <typename T>
T expect_ok(LiveResult<T> result) {
  EXPECT_TRUE(result.has_value()) << live_store_error_code(result.error());
  return std::move(*result);
}

template <typename T>
std::string code_of(const LiveResult<T>& result) {
  // "(success)" can never equal an error code, so comparing a successful result against one fails
  // with readable text.
  return result ? std::string("(success)") : live_store_error_code(result.error());
}

class LiveStoreTest : public ::testing::Test {
 protected:
  // The "hub" folder does not exist until the open, which must create it.
  fs::path path() const { return dir_.path() / "hub" / "live.db"; }
  fs::path beside(std::string_view name) const { return path().parent_path() / std::string(name); }

  LiveStore& live() {
    // Opens with the default settings and the fixture's clock on first use only.
    if (!store_) store_ = expect_ok(open_live_store(path(), clock_));
    return *store_;
  }
  void reopen() {
    // Drops the fixture's handle before opening again, so the next store runs every open-time step
    // once more against the same file.
    store_.reset();
    live();
  }

  StoredSnapshotSummary put(const std::string& device, TillSnapshot snapshot) {
    return expect_ok(store_till_snapshot(live(), device, std::move(snapshot)));
  }
  std::vector<std::string> till_ids() {
    std::vector<std::string> ids;
    for (const auto& till : expect_ok(load_live_snapshots(live())).tills) ids.push_back(till.till_id);
    return ids;
  }

  store::Connection& raw() {
    // A separate connection on the same file: reads here bypass the store's mutex and its kept
    // times, so they show what was actually committed.
    if (!raw_) raw_.emplace(std::move(store::Connection::open(path()).value()));
    return *raw_;
  }
  std::int64_t query_int(std::string_view sql) {
    auto stmt = raw().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    // Gives -1 for a NULL first column, so a missing value cannot pass for a count of zero.
    return stmt->read_optional_int64(0).value().value_or(-1);
  }
  std::string query_text(std::string_view sql) {
    auto stmt = raw().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value_or(false)) << sql;
    return stmt->read_optional_text(0).value().value_or("(null)");
  }
  void sql(std::string_view script) {
    auto r = raw().execute_script(script);
    // The ASSERT ends only this helper, not the calling test.
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }

  hub_core::testing::TempDir dir_;
  // Shared with the store, so set_ms and advance_ms move the time the store reads.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(start_ms);
  LiveStoreHandle store_;
  std::optional<store::Connection> raw_;
};

// A version-1 file gets no schema statement on reopen, so a dropped index stays dropped; that is
// how the second half shows the version check gates the schema.
TEST_F(LiveStoreTest, ANewFileGetsTheSchemaAndAVersionOneFileNone) {
  live();
  EXPECT_EQ(raw().user_version().value(), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('till_snapshots', "
                      "'till_snapshots_received_at_ms')"),
            2);
  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");

  sql("DROP INDEX till_snapshots_received_at_ms");
  reopen();
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'till_snapshots_received_at_ms'"), 0)
      << "a file at version 1 gets no schema statement";
}

TEST_F(LiveStoreTest, AStoredSnapshotReadsBackWithItsSummary) {
  // The store stamps received_at from this clock, so the summary's received_at is start_ms + 123
  // formatted.
  clock_->set_ms(start_ms + 123);
  const auto summary = put("device-1", make_snapshot("till-1", "Bar 2", start_ms - 1000));
  // order_count is 2 from make_snapshot's two orders; fresh because the capture is 1000 ms old,
  // within fresh_ms.
  EXPECT_EQ(summary, (StoredSnapshotSummary{"till-1", format_utc_ms(start_ms - 1000),
                                            "2024-06-10T06:13:20.123Z", 2, true}));

  const std::string payload = query_text("SELECT payload FROM till_snapshots");
  const auto first_key = payload.find("\"kitchenLines\"");
  EXPECT_NE(first_key, std::string::npos);
  // Searching again after the first hit finds none, so only the second order wrote the key.
  EXPECT_EQ(payload.find("\"kitchenLines\"", first_key + 1), std::string::npos)
      << "only the order with lines writes the key: " << payload;
  EXPECT_EQ(query_int("SELECT received_at_ms FROM till_snapshots"), start_ms + 123);
  EXPECT_EQ(query_text("SELECT device_id FROM till_snapshots"), "device-1");

  clock_->set_ms(start_ms + 4567);
  const auto view = expect_ok(load_live_snapshots(live()));
  // generated_at is the clock at the read (start_ms + 4567), not at the store.
  EXPECT_EQ(view.generated_at, "2024-06-10T06:13:24.567Z");
  ASSERT_EQ(view.tills.size(), 1u);
  const TillSnapshot sent = make_snapshot("till-1", "Bar 2", start_ms - 1000);
  EXPECT_EQ(view.tills[0], (model::LiveTillView{"till-1", "Bar 2", sent.captured_at, true, sent.open_orders,
                                                sent.open_shift}));
}

TEST_F(LiveStoreTest, FreshnessBoundariesAtTheStoreTheReadAndTheCounts) {
  struct Case {
    std::string till;
    std::int64_t captured_ms;
    bool fresh;
  };
  // Each bound is probed on both sides: "a" is exactly 60,000 ms old and fresh, "b" one ms older
  // and stale; "c" is exactly 300,000 ms ahead and fresh, "d" one ms more and stale. "f" and "g"
  // make the differences overflow, and the saturating arithmetic still leaves them stale.
  const Case cases[] = {
      {"a", start_ms - 60'000, true},
      {"b", start_ms - 60'001, false},
      {"c", start_ms + 300'000, true},
      {"d", start_ms + 300'001, false},
      {"e", start_ms, true},
      {"f", std::numeric_limits<std::int64_t>::min(), false},
      {"g", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    // Names equal the till ids "a" to "g", so the view's name order matches the array order used
    // by the loop below.
    TillSnapshot snapshot = make_snapshot(c.till, c.till, start_ms);
    snapshot.captured_at_ms = c.captured_ms;
    EXPECT_EQ(put("device-1", std::move(snapshot)).fresh, c.fresh) << c.till;
  }
  const auto view = expect_ok(load_live_snapshots(live()));
  ASSERT_EQ(view.tills.size(), std::size(cases));
  for (std::size_t i = 0; i < view.tills.size(); ++i) {
    EXPECT_EQ(view.tills[i].fresh, cases[i].fresh) << cases[i].till;
  }
  // Seven tills, of which a, c and e are fresh.
  EXPECT_EQ(expect_ok(live_capture_times(live())), (model::LiveCounts{7, 3}));
}

TEST_F(LiveStoreTest, TheWindowBoundaryIsReadAndKeptAndOneMillisecondOlderGoes) {
  put("device-1", make_snapshot("till-a", "A", start_ms));
  // The cutoff is now start_ms, equal to the row's received time, and the inclusive bound keeps
  // it: read, counted and not pruned.
  clock_->set_ms(start_ms + window_ms);
  EXPECT_EQ(till_ids(), std::vector<std::string>{"till-a"});
  EXPECT_EQ(expect_ok(live_capture_times(live())).tills_reporting, 1u);
  EXPECT_EQ(expect_ok(prune_live_store(live())), 0u);

  // Now the cutoff is start_ms + 1, one ms past the row's received time.
  clock_->advance_ms(1);
  EXPECT_TRUE(till_ids().empty()) << "expired rows are never read";
  EXPECT_EQ(expect_ok(live_capture_times(live())), (model::LiveCounts{0, 0}));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots"), 1) << "reads never delete";

  // Another till's store deletes it in the same transaction.
  put("device-2", make_snapshot("till-b", "B", clock_->now_ms()));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots WHERE till_id = 'till-a'"), 0);
  EXPECT_EQ(till_ids(), std::vector<std::string>{"till-b"});
}

// till-a is received at start_ms and till-b at start_ms + 1000; at start_ms + window + 1 the
// cutoff is start_ms + 1, so only till-a is older and the reopen's prune removes it.
TEST_F(LiveStoreTest, TheOpenPrunesExpiredRows) {
  put("device-1", make_snapshot("till-a", "A", start_ms));
  clock_->advance_ms(1000);
  put("device-1", make_snapshot("till-b", "B", start_ms));
  clock_->set_ms(start_ms + window_ms + 1);
  reopen();
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots"), 1);
  EXPECT_EQ(till_ids(), std::vector<std::string>{"till-b"});
}

TEST_F(LiveStoreTest, TwoDevicesForOneTillLeaveOneRowWithTheSecond) {
  put("device-1", make_snapshot("till-a", "Old name", start_ms));
  clock_->advance_ms(5);
  TillSnapshot second = make_snapshot("till-a", "New name", start_ms + 5);
  // One order and no shift show the second store replaces the whole payload rather than merging
  // into the first.
  second.open_orders.resize(1);
  second.open_shift.reset();
  put("device-2", second);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots"), 1);
  // The row is keyed by till, so the second device's store takes the row over, device_id included.
  EXPECT_EQ(query_text("SELECT device_id FROM till_snapshots"), "device-2");
  const auto view = expect_ok(load_live_snapshots(live()));
  ASSERT_EQ(view.tills.size(), 1u);
  EXPECT_EQ(view.tills[0].till_name, "New name");
  EXPECT_EQ(view.tills[0].open_orders, second.open_orders);
  EXPECT_EQ(view.tills[0].open_shift, std::nullopt);
}

TEST_F(LiveStoreTest, DroppingRemovedDevices) {
  put("device-1", make_snapshot("till-a", "A", start_ms));
  put("device-1", make_snapshot("till-b", "B", start_ms));
  put("device-2", make_snapshot("till-c", "C", start_ms));
  // The quotes in this device id check that ids reach SQL as bound values, not spliced into the
  // text.
  put("device-'3\"", make_snapshot("till-d", "D", start_ms));

  // device-9 has no rows and changes nothing; only device-2's till-c falls outside the list.
  EXPECT_EQ(expect_ok(drop_snapshots_of_removed_devices(live(), {"device-1", "device-'3\"", "device-9"})),
            1u);
  EXPECT_EQ(till_ids(), (std::vector<std::string>{"till-a", "till-b", "till-d"}));
  EXPECT_EQ(expect_ok(drop_snapshots_of_removed_devices(live(), {"device-1", "device-'3\""})), 0u);
  // An empty list removes the three rows still there.
  EXPECT_EQ(expect_ok(drop_snapshots_of_removed_devices(live(), {})), 3u);
  EXPECT_TRUE(till_ids().empty());
}

TEST_F(LiveStoreTest, KeptCountsEqualAFreshCountAfterEveryWrite) {
  // Compares the kept counts with SQL over the same bounds: received at or after now − window, and
  // captured within now − 60,000 to now + 300,000, both ends inclusive as BETWEEN is.
  const auto check = [&](std::string_view step, model::LiveCounts expected) {
    SCOPED_TRACE(step);
    const std::int64_t now = clock_->now_ms();
    const std::string window = std::to_string(now - window_ms);
    EXPECT_EQ(expect_ok(live_capture_times(live())), expected);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots WHERE received_at_ms >= " + window),
              static_cast<std::int64_t>(expected.tills_reporting));
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots WHERE received_at_ms >= " + window +
                        " AND captured_at_ms BETWEEN " + std::to_string(now - 60'000) + " AND " +
                        std::to_string(now + 300'000)),
              static_cast<std::int64_t>(expected.fresh_count));
  };
  check("empty", {0, 0});
  put("device-1", make_snapshot("till-a", "A", start_ms));
  // Captured 120,000 ms before now, so stale: three tills, two fresh.
  put("device-1", make_snapshot("till-b", "B", start_ms - 120'000));
  put("device-2", make_snapshot("till-c", "C", start_ms));
  check("stored", {3, 2});
  // Re-storing till-b from device-2 with a current capture replaces its row, making all three
  // fresh.
  put("device-2", make_snapshot("till-b", "B", start_ms));
  check("a till moved to another device", {3, 3});
  // All three captures are now 60,001 ms old, one past fresh_ms.
  clock_->advance_ms(60'001);
  check("aged", {3, 0});
  // Keeping only device-1 drops till-b and till-c, which now belong to device-2.
  EXPECT_EQ(expect_ok(drop_snapshots_of_removed_devices(live(), {"device-1"})), 2u);
  check("device-2 left the allowlist", {1, 0});

  // One ms before till-a leaves the window, so it still counts beside the new fresh till-d.
  clock_->set_ms(start_ms + window_ms - 1);
  put("device-1", make_snapshot("till-d", "D", clock_->now_ms()));
  check("a new till", {2, 1});
  // The cutoff is now start_ms + 1, so till-a drops from the counts before any delete; till-d,
  // captured 2 ms ago, stays fresh.
  clock_->set_ms(start_ms + window_ms + 1);
  check("till-a past the window", {1, 1});
  EXPECT_EQ(expect_ok(prune_live_store(live())), 1u);
  check("pruned", {1, 1});
  reopen();
  // The counts rebuilt from the file at the reopen match those kept before it.
  check("reopened", {1, 1});
}

TEST_F(LiveStoreTest, TheLiveViewOrdersByFoldedNameThenTillId) {
  put("d", make_snapshot("till-5", "Counter", start_ms));
  put("d", make_snapshot("till-4", "\u0643\u0627\u0634\u064a\u0631", start_ms));
  put("d", make_snapshot("till-3", "bar", start_ms));
  put("d", make_snapshot("till-2", "Zed", start_ms));
  put("d", make_snapshot("till-1", "Zed", start_ms));
  put("d", make_snapshot("till-0", "\u00e9clair", start_ms));  // beyond ASCII: no folding
  // Folding puts "bar" before "Counter", though unfolded 'C' sorts before 'b'; the two "Zed" tills
  // fall back to till id; the names beyond ASCII follow the ASCII ones in byte order of their
  // UTF-8 encoding.
  EXPECT_EQ(till_ids(),
            (std::vector<std::string>{"till-3", "till-5", "till-1", "till-2", "till-0", "till-4"}));
}

TEST_F(LiveStoreTest, ADamagedPayloadFailsTheViewButNotTheCounts) {
  put("device-1", make_snapshot("till-a", "A", start_ms));
  put("device-1", make_snapshot("till-b", "B", start_ms));
  // Writes a payload without openOrders for one row, bypassing the store.
  sql("UPDATE till_snapshots SET payload = '{\"openShift\":null}' WHERE till_id = 'till-b'");

  auto view = load_live_snapshots(live());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().kind, LiveStoreError::Kind::Corrupt);
  EXPECT_TRUE(code_of(view).starts_with("LIVE_STORE_CORRUPT: missing field `openOrders`")) << code_of(view);
  // The counts come from the kept times, not the payloads, so the damaged row still counts.
  EXPECT_EQ(expect_ok(live_capture_times(live())), (model::LiveCounts{2, 2}));

  // A new store replaces the whole payload, so the read works again.
  put("device-1", make_snapshot("till-b", "B", start_ms));
  EXPECT_EQ(till_ids().size(), 2u) << "a new store for the till mends it";
}

TEST_F(LiveStoreTest, APoisonedLockRefusesEveryOperation) {
  put("device-1", make_snapshot("till-a", "A", start_ms));
  // Throwing while the guarded connection holds its mutex is what poisons the store.
  auto crash = [](store::Connection&) -> LiveResult<void> {
    throw std::runtime_error("abort while holding the lock");
  };
  EXPECT_THROW((void)live().connection().read<void>(crash), std::runtime_error);
  const std::string poisoned = "LIVE_STORE_LOCK_POISONED";
  EXPECT_EQ(code_of(store_till_snapshot(live(), "device-1", make_snapshot("till-a", "A", start_ms))),
            poisoned);
  EXPECT_EQ(code_of(load_live_snapshots(live())), poisoned);
  EXPECT_EQ(code_of(live_capture_times(live())), poisoned);
  EXPECT_EQ(code_of(prune_live_store(live())), poisoned);
  EXPECT_EQ(code_of(drop_snapshots_of_removed_devices(live(), {})), poisoned);
  // The raw connection shows the row untouched: the poisoned store refused the write before
  // running it.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM till_snapshots"), 1);
}

TEST_F(LiveStoreTest, ErrorTexts) {
  EXPECT_EQ(live_store_error_code(LiveStoreError::of_database({11, "database disk image is malformed"})),
            "LIVE_STORE_DATABASE: database disk image is malformed");
  EXPECT_EQ(live_store_error_code(LiveStoreError::corrupt("bad")), "LIVE_STORE_CORRUPT: bad");
  EXPECT_EQ(live_store_error_code(LiveStoreError::io("Permission denied")),
            "LIVE_STORE_IO: Permission denied");
  EXPECT_EQ(live_store_error_code(LiveStoreError::lock_poisoned()), "LIVE_STORE_LOCK_POISONED");
}

class LiveStoreStartup : public LiveStoreTest {
 protected:
  std::string corrupt_name(std::string_view suffix = "") const {
    // Uses the clock's current ms, as the open does when naming the moved file; the clock does not
    // move between the open and this call.
    return fmt::format("live.db.corrupt.{}{}", clock_->now_ms(), suffix);
  }
};

TEST_F(LiveStoreStartup, AFileOfGarbageMovesAsideWithItsCompanionsAndANewStoreOpens) {
  fs::create_directories(path().parent_path());
  // 8192 bytes of 'x' are not a SQLite file, so the first open finds the damage.
  const std::string garbage(8192, 'x');
  write_file(path(), garbage);
  write_file(beside("live.db-wal"), "old log");
  write_file(beside("live.db-shm"), "old index");
  logging::LogCapture capture;

  put("device-1", make_snapshot("till-a", "A", start_ms));

  // The moved main file and -wal keep their exact bytes; only the -shm's presence is checked.
  EXPECT_EQ(read_file(beside(corrupt_name())), garbage);
  EXPECT_EQ(read_file(beside(corrupt_name("-wal"))), "old log");
  EXPECT_TRUE(fs::exists(beside(corrupt_name("-shm"))));
  EXPECT_EQ(till_ids(), std::vector<std::string>{"till-a"});
  const auto warnings = capture.find("hub_core::lan::live", "");
  // Exactly one warning, naming the moved file in its moved_to field.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warn);
  EXPECT_EQ(warnings[0].message, "live store file is damaged; moved it aside and started a new one");
  EXPECT_EQ(warnings[0].field_value("moved_to"), beside(corrupt_name()).string());
}

TEST_F(LiveStoreStartup, DamageFoundOnlyByThePruneAlsoMovesTheFileAside) {
  // Forty rows push the table onto pages past the first, which the assertion below requires.
  for (int i = 0; i < 40; ++i) put("device-1", make_snapshot("till-" + std::to_string(i), "T", start_ms));
  store_.reset();
  std::string bytes = read_file(path());
  ASSERT_GE(bytes.size(), 8192u) << "the table needs a page of its own past the schema";
  // Keeps the first 4096 bytes and fills the rest with 0xff, so the open and the version read
  // succeed and only the prune that reads the table meets the damage.
  std::fill(bytes.begin() + 4096, bytes.end(), '\xff');
  write_file(path(), bytes);
  {
    auto opened = store::open_store(path());
    ASSERT_TRUE(opened && opened->user_version()) << "the damage must lie past the schema read";
  }

  clock_->advance_ms(60'000);
  live();
  // The moved file keeps the damaged bytes exactly.
  EXPECT_EQ(read_file(beside(corrupt_name())), bytes);
  EXPECT_TRUE(till_ids().empty());
  // The counts are the new file's, not the 40 rows of the old one.
  EXPECT_EQ(expect_ok(live_capture_times(live())), (model::LiveCounts{0, 0}));
  put("device-1", make_snapshot("till-a", "A", clock_->now_ms()));
  EXPECT_EQ(expect_ok(live_capture_times(live())), (model::LiveCounts{1, 1}));
}

TEST_F(LiveStoreStartup, OtherFailuresKeepTheFileAndFailTheOpen) {
  // A folder where the file belongs: SQLite cannot open it, nothing moves.
  fs::create_directories(path() / "inside");
  auto opened = open_live_store(path(), clock_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, LiveStoreError::Kind::Database);
  EXPECT_TRUE(fs::exists(path() / "inside"));
  EXPECT_FALSE(fs::exists(beside(corrupt_name())));

  // A file where the folder should be makes the folder creation fail with the operating system's
  // text.
  write_file(dir_.path() / "blocked", "a file where the folder belongs");
  auto no_folder = open_live_store(dir_.path() / "blocked" / "live.db", clock_);
  EXPECT_EQ(code_of(no_folder), "LIVE_STORE_IO: Not a directory");
}

TEST_F(LiveStoreStartup, AFailedMoveLeavesEveryFileInPlaceAndFailsTheOpen) {
  fs::create_directories(path().parent_path());
  write_file(path(), std::string(8192, 'x'));
  write_file(beside("live.db-wal"), "log that must not be lost");
  // A non-empty folder at the -wal's corrupt name makes that move fail.
  fs::create_directories(beside(corrupt_name("-wal")) / "occupied");

  auto opened = open_live_store(path(), clock_);
  EXPECT_TRUE(code_of(opened).starts_with("LIVE_STORE_IO: could not move " + beside("live.db-wal").string()))
      << code_of(opened);
  // The main file stays where it was with its bytes, as does the -wal.
  EXPECT_EQ(read_file(path()), std::string(8192, 'x'));
  EXPECT_EQ(read_file(beside("live.db-wal")), "log that must not be lost");
}

}  // namespace
}  // namespace hub_core::lan
