#include "hub-core/util/data_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub-core/testing/testdata.hpp"

namespace hub_core {
namespace {

namespace fs = std::filesystem;
using hub_core::testing::TempDir;

fs::perms mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(DataFolder, MissingFoldersAreMadePrivateAndExistingOnesKeepTheirMode) {
  TempDir temp;
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path folder = temp.path() / "Tavro Hub" / "hub";
  ASSERT_TRUE(create_private_folders(folder));
  EXPECT_EQ(mode(temp.path() / "Tavro Hub"), fs::perms::owner_all);
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(temp.path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(create_private_folders(folder)) << "an existing folder is fine";

  std::ofstream(temp.path() / "file") << "x";
  auto blocked = create_private_folders(temp.path() / "file" / "hub");
  ASSERT_FALSE(blocked);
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

}  // namespace
}  // namespace hub_core
