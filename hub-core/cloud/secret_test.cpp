#include "hub-core/cloud/secret.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "hub-core/testing/testdata.hpp"

namespace hub_core::cloud {
namespace {

constexpr std::string_view kInvalidData = "DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)";

class SecretTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  platform::KeyFileSecretSealer sealer_{dir_.path() / "keys" / "seal.key"};
};

TEST_F(SecretTest, RoundTripsAnyBytes) {
  for (std::string plain : {std::string(), std::string("{\"hubId\":\"h\"}"), std::string("\0\xff\x01", 3),
                            std::string(100000, 'z')}) {
    auto sealed = seal_secret(sealer_, secret_bytes_of(plain));
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_FALSE(sealed->empty());
    if (plain.size() > 8) {
      EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(plain), std::string::npos);
    }
    auto back = unseal_secret(sealer_, *sealed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST_F(SecretTest, SealingTwiceGivesDifferentBlobs) {
  auto a = seal_secret(sealer_, secret_bytes_of("token"));
  auto b = seal_secret(sealer_, secret_bytes_of("token"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(SecretTest, RefusesBlobsItDidNotSeal) {
  auto good = seal_secret(sealer_, secret_bytes_of("the hub token"));
  ASSERT_TRUE(good);

  auto other_label =
      sealer_.protect(secret_bytes_of("the hub token"), secret_bytes_of("another label 23 chars!"));
  ASSERT_TRUE(other_label);

  testing::TempDir other_dir;
  platform::KeyFileSecretSealer other_user(other_dir.path() / "seal.key");
  auto other_key = seal_secret(other_user, secret_bytes_of("the hub token"));
  ASSERT_TRUE(other_key);

  SecretBytes flipped_body = *good;
  flipped_body[flipped_body.size() / 2] ^= 0x01;
  SecretBytes flipped_tag = *good;
  flipped_tag.back() ^= 0x80;
  SecretBytes cut = *good;
  cut.pop_back();
  const std::string plain_json = R"({"hubId":"h","hubToken":"t"})";

  const std::vector<std::pair<std::string, SecretBytes>> cases = {
      {"another label", *other_label},
      {"another key", *other_key},
      {"damaged body", flipped_body},
      {"damaged tag", flipped_tag},
      {"cut short", cut},
      {"empty", {}},
      {"plain JSON", SecretBytes(plain_json.begin(), plain_json.end())},
  };
  for (const auto& [name, blob] : cases) {
    auto plain = unseal_secret(sealer_, blob);
    ASSERT_FALSE(plain) << name;
    EXPECT_EQ(plain.error(), kInvalidData) << name;
  }
}

TEST_F(SecretTest, SealFailureCarriesTheProtectCode) {
  testing::TempDir dir;
  // The key's folder is a file, so no key can be read or made.
  { std::ofstream(dir.path() / "not-a-folder") << "x"; }
  const auto key_file = dir.path() / "not-a-folder" / "seal.key";
  platform::KeyFileSecretSealer broken(key_file);
  auto sealed = seal_secret(broken, secret_bytes_of("x"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "DPAPI_PROTECT_FAILED:The sealing key file " + key_file.string() +
                                " could not be read: Not a directory. (0x80070003)");
}

TEST(SecretSize, LimitIsTheThirtyTwoBitLengthField) {
  EXPECT_TRUE(secret_size_allowed(0));
  EXPECT_TRUE(secret_size_allowed((std::uint64_t{1} << 32) - 1));
  EXPECT_FALSE(secret_size_allowed(std::uint64_t{1} << 32));
}

}  // namespace
}  // namespace hub_core::cloud
