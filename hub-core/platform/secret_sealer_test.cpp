#include "hub-core/platform/secret_sealer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::platform {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(KeyFileSecretSealer, CreatesThePrivateKeyFileOnceAndKeepsIt) {
  testing::TempDir dir;
  const auto key_file = dir.path() / "keys" / "seal.key";
  KeyFileSecretSealer first(key_file);
  auto blob = first.protect(bytes("secret"), bytes("label"));
  ASSERT_TRUE(blob) << blob.error();

  struct stat file_info {};
  ASSERT_EQ(::stat(key_file.c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);
  EXPECT_EQ(file_info.st_size, 32);
  struct stat folder_info {};
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);
  const std::string key_before = testing::read_file(key_file);

  // A second sealer (a restarted process) adopts the same key.
  KeyFileSecretSealer second(key_file);
  auto plain = second.unprotect(*blob, bytes("label"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "secret");
  EXPECT_EQ(testing::read_file(key_file), key_before);
  // No temporary key files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file.parent_path()), {}), 1);
}

std::size_t damaged_keys_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    count += entry.path().filename().string().starts_with("seal.key.damaged.") ? 1 : 0;
  }
  return count;
}

// Separate sealers stand for separate processes: each has its own key cache and lock.
TEST(KeyFileSecretSealer, RacingFirstUsesAgreeOnOneKey) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "over a damaged key" : "no key yet");
    testing::TempDir dir;
    const auto key_file = dir.path() / "seal.key";
    if (damaged) std::ofstream(key_file) << "short";
    std::vector<std::unique_ptr<KeyFileSecretSealer>> sealers;
    for (int i = 0; i < 8; ++i) sealers.push_back(std::make_unique<KeyFileSecretSealer>(key_file));
    std::vector<SealedBytes> blobs(sealers.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < sealers.size(); ++i) {
        threads.emplace_back(
            [&, i] { blobs[i] = sealers[i]->protect(bytes("x"), bytes("l")).value_or(SealedBytes{}); });
      }
    }
    KeyFileSecretSealer reader(key_file);
    for (const auto& blob : blobs) EXPECT_TRUE(reader.unprotect(blob, bytes("l")));
    EXPECT_EQ(damaged_keys_in(dir.path()), damaged ? 1u : 0u);
  }
}

TEST(KeyFileSecretSealer, MovesADamagedKeyFileAsideAndSealsWithANewKey) {
  testing::TempDir dir;
  const auto key_file = dir.path() / "seal.key";
  { std::ofstream(key_file) << "short"; }
  logging::LogCapture capture;
  KeyFileSecretSealer sealer(key_file);
  auto blob = sealer.protect(bytes("x"), bytes("l"));
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(testing::read_file(key_file).size(), 32u);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("seal.key.damaged.")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(aside[0]), "short");
  const auto warned = capture.find("hub_core::platform::secret_sealer", "damaged");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logging::Level::Warn);
  EXPECT_EQ(warned[0].field_value("key_file"), key_file.string());
  EXPECT_EQ(warned[0].field_value("moved_to"), aside[0].string());
  EXPECT_TRUE(KeyFileSecretSealer(key_file).unprotect(*blob, bytes("l")));
}

TEST(KeyFileSecretSealer, ReportsAnUnusableKeyFolder) {
  testing::TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  const auto key_file = dir.path() / "file" / "seal.key";
  KeyFileSecretSealer sealer(key_file);
  auto blob = sealer.protect(bytes("x"), bytes("l"));
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), "The sealing key file " + key_file.string() +
                              " could not be read: Not a directory. (0x80070003)");
}

TEST(DefaultSecretKeyFile, FollowsTheUsersDataFolder) {
  const auto path = default_secret_key_file();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.filename(), "seal.key");
  EXPECT_EQ(path.parent_path().filename(), "tavro-hub-seal");
}

}  // namespace
}  // namespace hub_core::platform
