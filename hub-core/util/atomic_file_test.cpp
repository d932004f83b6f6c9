#include "hub-core/util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub-core/testing/testdata.hpp"

namespace hub_core {
namespace {

TEST(TempPathBeside, ReplacesTheExtension) {
  EXPECT_EQ(temp_path_beside("/d/credential.bin"), "/d/credential.tmp");
  EXPECT_EQ(temp_path_beside("/d/branch-assignment.json"), "/d/branch-assignment.tmp");
  EXPECT_EQ(temp_path_beside("/d/plain"), "/d/plain.tmp");
}

TEST(ReplaceFile, CreatesTheFolderAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "credential.bin";
  ASSERT_TRUE(replace_file(path, temp_path_beside(path), "first"));
  ASSERT_TRUE(replace_file(path, temp_path_beside(path), "second", {.create_parent = true, .mode = 0600}));
  EXPECT_EQ(testing::read_file(path), "second");
  EXPECT_FALSE(std::filesystem::exists(temp_path_beside(path)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "credential.bin";
  { std::ofstream(path) << "old"; }
  // The temporary path cannot be created: its folder is a file.
  { std::ofstream(dir.path() / "blocker") << "x"; }
  auto replaced =
      replace_file(path, dir.path() / "blocker" / "credential.tmp", "new", {.create_parent = false});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Not a directory");
  EXPECT_EQ(testing::read_file(path), "old");
}

TEST(ReadWholeFile, TellsAMissingFileFromContent) {
  testing::TempDir dir;
  auto missing = read_whole_file(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  const std::string big(100000, '\xab');
  { std::ofstream(dir.path() / "big", std::ios::binary) << big; }
  EXPECT_EQ(read_whole_file(dir.path() / "big").value_or(""), big);
}

}  // namespace
}  // namespace hub_core
