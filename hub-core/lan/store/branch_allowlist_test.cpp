/*
 * Tests the branch allowlist step. Part of it checks keep_branch_device's filter case by case. The
 * rest runs sync_branch_devices against a real lan.db and live.db. The fixture seeds the allowlist
 * with device A as a till and device B as a kitchen, and stores one till snapshot for each, so
 * each test starts with two allowed devices and two live tills. sync runs the coroutine to
 * completion on an AsyncRig.
 */
#include "hub-core/lan/store/branch_allowlist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "hub-core/lan/testing/action_journal_test_support.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::lan {
namespace {

using model::RawBranchDevice;

// Upper-cases the ASCII letters, so the tests can check that the hash comes back lower-cased.
// Casting to unsigned char keeps std::toupper defined for every byte value.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// sha256_digest gives 64 lower-case hex characters. This is the form authorize_device computes for
// token_a.
const std::string kHash = sha256_digest(test::token_a);

TEST(KeepBranchDevice, KindIdAndHashLength) {
  struct Case {
    RawBranchDevice device;
    std::optional<AllowedDevice> kept;
  };
  // The kind must be exactly "till" or "kitchen", the id must not be empty, and the hash must be
  // exactly 64 characters long: 63 and 65 are both refused.
  const Case cases[] = {
      {{"d1", "till", kHash}, AllowedDevice{"d1", kHash, AllowedDeviceKind::Till}},
      {{"d2", "kitchen", upper(kHash)}, AllowedDevice{"d2", kHash, AllowedDeviceKind::Kitchen}},
      {{"d3", "TILL", kHash}, std::nullopt},
      {{"d4", "printer", kHash}, std::nullopt},
      {{"", "till", kHash}, std::nullopt},
      {{"d5", "till", kHash.substr(1)}, std::nullopt},
      {{"d6", "till", kHash + "0"}, std::nullopt},
      // The characters of the hash are not judged, only its length.
      {{"d7", "till", std::string(64, 'Z')},
       AllowedDevice{"d7", std::string(64, 'z'), AllowedDeviceKind::Till}},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_branch_device(c.device), c.kept) << c.device.device_id;
}

class BranchAllowlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto journal = open_action_journal_with(dir_.path() / "lan.db", clock_, default_retention_ms, sealer_);
    ASSERT_TRUE(journal.has_value());
    journal_ = std::make_shared<ActionJournal>(std::move(*journal));
    const std::vector<AllowedDevice> devices = {
        {std::string(test::device_a), kHash, AllowedDeviceKind::Till},
        {std::string(test::device_b), sha256_digest(test::token_b), AllowedDeviceKind::Kitchen},
    };
    ASSERT_TRUE(sync_allowed_devices(*journal_, devices).has_value());
    auto live = open_live_store(dir_.path() / "live.db", clock_);
    ASSERT_TRUE(live.has_value());
    live_ = std::move(*live);
    for (auto [device, till] : {std::pair{test::device_a, "till-a"}, std::pair{test::device_b, "till-b"}}) {
      TillSnapshot s;
      s.till_id = till;
      s.till_name = "Bar";
      s.captured_at = "2024-06-10T06:13:20Z";
      s.captured_at_ms = test::start_ms;
      ASSERT_TRUE(store_till_snapshot(*live_, std::string(device), s).has_value());
    }
  }

  // Runs the coroutine to completion, so each check after it sees the finished sync.
  void sync(std::vector<RawBranchDevice> devices, std::size_t unreadable, LiveStoreHandle live) {
    rig_.run(sync_branch_devices(rig_.pool(), journal_, std::move(live), std::move(devices), unreadable));
  }

  bool allowed(std::string_view device) { return is_device_allowed(*journal_, device).value_or(false); }
  std::size_t live_tills() {
    auto view = load_live_snapshots(*live_);
    // Returns 99 when the load fails, a count no test expects, so a failed load can't pass as a
    // match.
    return view ? view->tills.size() : 99;
  }

  hub_core::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(test::start_ms);
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "keys" / "seal.key");
  hub_core::testing::AsyncRig rig_{1, 1};
  ActionJournalHandle journal_;
  LiveStoreHandle live_;
};

// An empty reply with no unreadable entries gives a total of 0. The allowlist is emptied and every
// live till is dropped.
TEST_F(BranchAllowlistTest, AnEmptyListEmptiesTheAllowlistAndDropsEveryLiveRow) {
  sync({}, 0, live_);
  EXPECT_FALSE(allowed(test::device_a));
  EXPECT_FALSE(allowed(test::device_b));
  EXPECT_EQ(live_tills(), 0u);
}

// Two parsed but unusable entries plus one unreadable give a total of 3 with nothing kept. One
// warning reports "3", and both the allowlist and live.db stay as they were.
TEST_F(BranchAllowlistTest, NothingUsableKeepsTheAllowlist) {
  logging::LogCapture capture;
  sync({{std::string(test::device_a), "TILL", kHash}, {std::string(test::device_b), "till", kHash.substr(1)}},
       1, live_);
  const auto warned = capture.find("hub_core::kitchen", "no Branch device entry could be read");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logging::Level::Warn);
  EXPECT_EQ(warned[0].field_value("sent"), "3");
  EXPECT_TRUE(allowed(test::device_a));
  EXPECT_TRUE(allowed(test::device_b));
  EXPECT_EQ(live_tills(), 2u);
}

// Only A is kept, because the entry with an empty id is dropped. A then authorizes with token_a
// since its upper-cased hash was stored lower-cased. B loses its place and its live till.
TEST_F(BranchAllowlistTest, KeptDevicesReplaceTheListWithTheirHashLowerCased) {
  sync({{std::string(test::device_a), "till", upper(kHash)}, {"", "till", kHash}}, 2, live_);
  EXPECT_EQ(authorize_device(*journal_, test::device_a, test::token_a), DeviceAuth::Allowed);
  EXPECT_FALSE(allowed(test::device_b));
  EXPECT_EQ(live_tills(), 1u);

  // Without the live store only the allowlist changes.
  sync({}, 0, nullptr);
  EXPECT_FALSE(allowed(test::device_a));
  EXPECT_EQ(live_tills(), 1u);
}

}  // namespace
}  // namespace hub_core::lan
