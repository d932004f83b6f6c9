/*
 * Tests the verified hub address file in a temporary folder. It covers creating the file and
 * replacing an entry, the limit of sixteen keys, discarding an unusable file, exact key and
 * numeric address matching, and write failures that leave the old file.
 */
#include "hub-core/lan/bridge/bridge_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/atomic_file.hpp"

namespace hub_core::lan {
namespace {

namespace ip = boost::asio::ip;

constexpr std::int64_t kNow = 1'781'000'000'000;  // 2026-06-09T10:13:20.000Z

// Only the hub id varies with n; the origin can be changed to show that keys must match exactly.
model::CacheKey key(int n, std::string origin = "https://pos.example.com") {
  return {std::move(origin), "business-1", "branch-1", "hub-" + std::to_string(n)};
}

ip::tcp::endpoint at(std::string_view address, std::uint16_t port = 43211) {
  return {ip::make_address(std::string(address)), port};
}

class VerifiedHubCacheTest : public ::testing::Test {
 protected:
  // "<missing>" marks an absent file in comparisons.
  std::string file_text() const { return read_whole_file(path_).value_or("<missing>"); }
  // The assertion sits inside a helper, so a failure returns from the helper only, not from the
  // test.
  void write(std::string_view text) const { ASSERT_TRUE(replace_file(path_, temp_path_beside(path_), text)); }

  hub_core::testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "verified-hub-cache.json";
};

TEST_F(VerifiedHubCacheTest, TheFirstVerifiedHubCreatesTheFileAndANewAddressReplacesItsEntry) {
  EXPECT_EQ(load_verified_hub_cache(path_, key(1)), std::nullopt);
  save_verified_hub_cache(path_, key(1), at("192.168.1.20"), kNow);
  EXPECT_EQ(
      file_text(),
      R"([{"key":{"cloudOrigin":"https://pos.example.com","businessId":"business-1","branchId":"branch-1",)"
      R"("hubId":"hub-1"},"addr":"192.168.1.20:43211","verifiedAt":"2026-06-09T10:13:20.000Z"}])");
  EXPECT_EQ(load_verified_hub_cache(path_, key(1)), at("192.168.1.20"));
  // The temporary file is gone after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "verified-hub-cache.tmp"));

  save_verified_hub_cache(path_, key(2), at("10.0.0.7", 9000), kNow);
  // Re-saving key 1 moves it behind key 2; kNow + 1000 shows up one second later in verifiedAt.
  save_verified_hub_cache(path_, key(1), at("10.1.2.3"), kNow + 1000);
  auto entries = model::cached_addr_entry_list_from_json(file_text());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].key, key(2));
  EXPECT_EQ((*entries)[1].key, key(1));
  EXPECT_EQ((*entries)[1].addr, "10.1.2.3:43211");
  EXPECT_EQ((*entries)[1].verified_at, "2026-06-09T10:13:21.000Z");
}

TEST_F(VerifiedHubCacheTest, KeepsTheSixteenNewestKeys) {
  // Seventeen keys with rising times: key 1, the oldest, is the one trimmed.
  for (int n = 1; n <= 17; ++n) save_verified_hub_cache(path_, key(n), at("192.168.0.1"), kNow + n);
  auto entries = model::cached_addr_entry_list_from_json(file_text());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 16u);
  EXPECT_EQ(entries->front().key, key(2));
  EXPECT_EQ(entries->back().key, key(17));
  EXPECT_EQ(load_verified_hub_cache(path_, key(1)), std::nullopt);
}

TEST_F(VerifiedHubCacheTest, AnUnusableFileGivesNothingAndTheNextSaveStartsAfresh) {
  // This list does not read as entries, so the lookup of key 1 finds nothing even though its
  // address is valid, and the next save keeps only its own entry.
  write(R"([{"key":{"cloudOrigin":"https://pos.example.com","businessId":"business-1","branchId":"branch-1",)"
        R"("hubId":"hub-1"},"addr":"192.168.1.20:43211","verifiedAt":"x"},)"
        R"({"key":{"cloudOrigin":"o","businessId":"b","branchId":"r","hubId":"h"},"addr":"10.0.0.1:1"}])");
  EXPECT_EQ(load_verified_hub_cache(path_, key(1)), std::nullopt);
  save_verified_hub_cache(path_, key(3), at("192.168.0.3"), kNow);
  auto entries = model::cached_addr_entry_list_from_json(file_text());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().key, key(3));
}

TEST_F(VerifiedHubCacheTest, AnEntryCountsOnlyForItsExactKeyAndANumericAddress) {
  struct Case {
    std::string addr;
    std::optional<ip::tcp::endpoint> loaded;
  };
  // The addresses are JSON text: the last two hold a NUL.
  const Case cases[] = {
      {"192.168.1.20:43211", at("192.168.1.20")},
      {"[fe80::1]:43211", at("fe80::1")},
      {"hub.local:43211", std::nullopt},
      {"192.168.1.20", std::nullopt},
      {"192.168.1.20:65536", std::nullopt},
      {"192.168.01.20:43211", std::nullopt},
      {"[fe80::1%2]:43211", std::nullopt},
      {"fe80::1:43211", std::nullopt},
      {"192.168.1.20\\u0000x:43211", std::nullopt},
      {"[::\\u0000\\r:1]:43211", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // Each address is spliced into the JSON as written; the extra field is tolerated, since the
    // first case still loads.
    write(R"([{"key":{"cloudOrigin":"https://pos.example.com","businessId":"business-1",)"
          R"("branchId":"branch-1","hubId":"hub-1"},"addr":")" +
          c.addr + R"(","verifiedAt":"2026-06-09T10:13:20.000Z","extra":1}])");
    EXPECT_EQ(load_verified_hub_cache(path_, key(1)), c.loaded);
    // An origin differing only in letter case never matches the stored key.
    EXPECT_EQ(load_verified_hub_cache(path_, key(1, "https://POS.example.com")), std::nullopt);
  }
}

TEST_F(VerifiedHubCacheTest, AFailedWriteLeavesTheOldFile) {
  save_verified_hub_cache(path_, key(1), at("192.168.1.20"), kNow);
  const auto before = file_text();
  // A folder where the temporary file would go: the write fails even for root.
  std::filesystem::create_directory(dir_.path() / "verified-hub-cache.tmp");
  // This save fails, and the file keeps its single key 1 entry.
  save_verified_hub_cache(path_, key(2), at("192.168.1.21"), kNow);
  EXPECT_EQ(file_text(), before);

  // A data folder that cannot be made: nothing is written, nothing thrown.
  std::ofstream(dir_.path() / "plain-file") << "x";
  const auto below_file = dir_.path() / "plain-file" / "verified-hub-cache.json";
  // The parent path is a file, so both the save and the load fail quietly.
  save_verified_hub_cache(below_file, key(1), at("192.168.1.20"), kNow);
  EXPECT_EQ(load_verified_hub_cache(below_file, key(1)), std::nullopt);
}

}  // namespace
}  // namespace hub_core::lan
