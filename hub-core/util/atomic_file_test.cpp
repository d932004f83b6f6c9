#include "hub-core/util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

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
  ASSERT_TRUE(replace_file(path, temp_path_beside(path), "second"));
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

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The new file has the asked mode from its first byte, under a umask that
// would let others read, whatever stood at the target or the temporary path.
TEST(ReplaceFile, TheNewFileHasTheAskedModeWhateverWasThereBefore) {
  struct Case {
    const char* name;
    mode_t old_target;  // 0: none
    mode_t old_temp;    // a temporary file left by a crash; 0: none
    std::optional<unsigned> asked;
    mode_t expected;
  };
  const Case cases[] = {
      {"new file, default", 0, 0, std::nullopt, 0600},
      {"over a file open to all", 0644, 0, std::nullopt, 0600},
      {"over a crash's open temporary file", 0600, 0666, std::nullopt, 0600},
      {"readable by all when asked", 0600, 0600, kReadableByAllFileMode, 0644},
  };
  const testing::ScopedUmask open_to_all(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir.path() / "file.json";
    if (c.old_target != 0) {
      std::ofstream(path) << "old";
      ::chmod(path.c_str(), c.old_target);
    }
    if (c.old_temp != 0) {
      std::ofstream(temp_path_beside(path)) << "torn";
      ::chmod(temp_path_beside(path).c_str(), c.old_temp);
    }
    ReplaceFileOptions options;
    if (c.asked) options.mode = *c.asked;
    ASSERT_TRUE(replace_file(path, temp_path_beside(path), "new", options));
    EXPECT_EQ(mode_of(path), c.expected);
    EXPECT_EQ(testing::read_file(path), "new");
  }
}

// A link put at the temporary path is replaced, not written through.
TEST(ReplaceFile, ALinkAtTheTemporaryPathIsNotFollowed) {
  testing::TempDir dir;
  const auto path = dir.path() / "credential.bin";
  const auto elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  std::filesystem::create_symlink(elsewhere, temp_path_beside(path));
  ASSERT_TRUE(replace_file(path, temp_path_beside(path), "new"));
  EXPECT_EQ(testing::read_file(elsewhere), "keep");
  EXPECT_EQ(testing::read_file(path), "new");
  EXPECT_EQ(mode_of(path), 0600u);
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
