#include "hub-core/util/data_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "hub-core/testing/immutable_file.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core {
namespace {

namespace fs = std::filesystem;
using hub_core::testing::TempDir;

fs::perms mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(DataFolder, OneLockAtATimeAndItChangesNoFile) {
  TempDir temp;
  auto first = DataFolderLock::acquire(temp.path());
  ASSERT_TRUE(first) << first.error().error.message();
  const fs::path lock_file = temp.path() / kDataFolderLockName;
  EXPECT_EQ(mode(lock_file), fs::perms::owner_read | fs::perms::owner_write);
  const auto written = fs::last_write_time(lock_file);

  auto second = DataFolderLock::acquire(temp.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, DataFolderLockErrorKind::InUse);
  EXPECT_EQ(fs::file_size(lock_file), 0u);
  EXPECT_EQ(fs::last_write_time(lock_file), written);

  // Released with its holder, moved or not.
  { DataFolderLock moved = std::move(*first); }
  EXPECT_TRUE(DataFolderLock::acquire(temp.path()));

  auto missing = DataFolderLock::acquire(temp.path() / "no-such-folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DataFolderLockErrorKind::Other);
}

void make_file(const fs::path& path, fs::perms perms) {
  std::ofstream(path) << "x";
  fs::permissions(path, perms);
}

constexpr auto kShared =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;                             // 0600

TEST(DataFolder, TighteningTakesGroupAndOtherAccessFromTheHubsFilesOnly) {
  TempDir temp;
  const fs::path folder = temp.path() / "hub";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::vector<std::string> hub_files = {"hub.db",
                                              "hub.db-wal",
                                              "hub.db-shm",
                                              "hub.db.corrupt.1718000000000",
                                              "hub.db.corrupt.1718000000000-wal",
                                              "lan.db",
                                              "lan.db-wal",
                                              "live.db-shm",
                                              "credential.bin",
                                              "credential.tmp",
                                              "branch-assignment.json",
                                              "cert.pem",
                                              "cert.pem.tmp",
                                              "key.enc",
                                              "key.pem",
                                              "verified-hub-cache.json",
                                              "hub.lock"};
  for (const auto& name : hub_files) make_file(folder / name, kShared);
  make_file(folder / "key.enc.bak-by-hand", kShared);
  make_file(folder / "notes.txt", kShared);
  make_file(folder / "hub.dbx", kShared);
  make_file(folder / "live.db", kPrivate);
  make_file(temp.path() / "outside", kShared);
  fs::create_symlink(temp.path() / "outside", folder / "branch-assignment.json.lnk");
  fs::create_symlink(temp.path() / "outside", folder / "cert.pem-link");

  const FolderTightening done = tighten_data_folder(folder);
  std::vector<std::string> expected = hub_files;
  expected.push_back("key.enc.bak-by-hand");  // a copy of the key is the key's
  std::sort(expected.begin(), expected.end());
  expected.insert(expected.begin(), ".");
  EXPECT_EQ(done.tightened, expected);
  EXPECT_TRUE(done.failed.empty());
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  for (const auto& name : hub_files) EXPECT_EQ(mode(folder / name), kPrivate) << name;
  EXPECT_EQ(mode(folder / "live.db"), kPrivate);
  EXPECT_EQ(mode(folder / "notes.txt"), kShared) << "not the hub's";
  EXPECT_EQ(mode(folder / "hub.dbx"), kShared) << "not the hub's";
  EXPECT_EQ(mode(temp.path() / "outside"), kShared) << "a link is not followed";

  EXPECT_TRUE(tighten_data_folder(folder).tightened.empty()) << "nothing is looser any more";
}

TEST(DataFolder, AModeThatCannotChangeIsListedAndTheRestIsTightened) {
  TempDir temp;
  make_file(temp.path() / "hub.db", kShared);
  make_file(temp.path() / "key.pem", kShared);
  hub_core::testing::ImmutableFile pinned(temp.path() / "key.pem");
  if (!pinned.set()) GTEST_SKIP() << "the file system or the process cannot pin a file's mode";

  const FolderTightening done = tighten_data_folder(temp.path());
  ASSERT_EQ(done.failed.size(), 1u);
  EXPECT_EQ(done.failed[0].first, "key.pem");
  EXPECT_EQ(done.failed[0].second, std::errc::operation_not_permitted);
  EXPECT_NE(std::find(done.tightened.begin(), done.tightened.end(), "hub.db"), done.tightened.end());
  EXPECT_EQ(mode(temp.path() / "hub.db"), kPrivate);
  EXPECT_EQ(mode(temp.path() / "key.pem"), kShared);

  const FolderTightening missing = tighten_data_folder(temp.path() / "no-such-folder");
  ASSERT_EQ(missing.failed.size(), 1u);
  EXPECT_EQ(missing.failed[0].first, ".");
  EXPECT_EQ(missing.failed[0].second, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace hub_core
