/*
 * Checks the folder helpers inside a temporary folder. create_private_folders must give new
 * folders mode 0700, leave an existing parent's mode alone, accept an existing folder or a
 * trailing separator, and fail with not_a_directory when a file is in the path or is the target.
 * sync_folder must succeed on a folder and report ENOENT or ENOTDIR for a missing name or a file.
 */
#include "hub-core/util/durable_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub-core/testing/testdata.hpp"

namespace hub_core {
namespace {

namespace fs = std::filesystem;

TEST(DurableFolder, MissingFoldersAreMadePrivateAndExistingOnesKeepTheirMode) {
  // Masking with perms::all drops the sticky, setuid and setgid bits, so only the rwx bits are
  // compared.
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  testing::TempDir temp;
  // Sets the temporary folder to 0750 first, so the later check can show it kept that mode rather
  // than taking 0700.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path folder = temp.path() / "Tavro Hub" / "hub";
  ASSERT_TRUE(create_private_folders(folder));
  EXPECT_EQ(mode(temp.path() / "Tavro Hub"), fs::perms::owner_all);
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(temp.path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(create_private_folders(folder)) << "an existing folder is fine";
  EXPECT_TRUE(create_private_folders(temp.path() / "trailing" / ""))
      << "a trailing separator names the folder";
  EXPECT_TRUE(fs::is_directory(temp.path() / "trailing"));

  std::ofstream(temp.path() / "file") << "x";
  // Here stat on file/hub fails with ENOTDIR, and the walk returns that error as it is.
  auto blocked = create_private_folders(temp.path() / "file" / "hub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  // Here stat succeeds on the file, so the closing is_directory check is what reports
  // not_a_directory.
  auto is_file = create_private_folders(temp.path() / "file");
  ASSERT_FALSE(is_file);
  EXPECT_EQ(is_file.error(), std::errc::not_a_directory);
}

TEST(DurableFolder, SyncFailsOnWhatIsNoFolder) {
  testing::TempDir temp;
  EXPECT_TRUE(sync_folder(temp.path()));
  auto missing = sync_folder(temp.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  std::ofstream(temp.path() / "file") << "x";
  // Opening a regular file with O_DIRECTORY fails with ENOTDIR.
  auto file = sync_folder(temp.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace hub_core
