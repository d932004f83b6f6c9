/*
 * Tests the credential JSON reader and writer and the sealed file store. Reader tests cover the
 * object and array forms and the exact error texts. Store tests run in a fresh temporary folder
 * with a key-file sealer and check loading a missing file, the sealed layout with cloudOrigin,
 * files without an origin, unreadable files, and failed and concurrent saves.
 */
#include "hub-core/cloud/credential.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "hub-core/cloud/secret.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::cloud {
namespace {

// Fixture record whose compact JSON is exactly kCompact, with the fields in the RecordTraits
// order.
const Credential kStored{"hub-1", "tok-secret", "biz-1", "br-1", "Front counter", "2026-12-01T10:00:00.000Z"};
constexpr std::string_view kCompact =
    R"({"hubId":"hub-1","hubToken":"tok-secret","businessId":"biz-1","branchId":"br-1",)"
    R"("hubName":"Front counter","pairedAt":"2026-12-01T10:00:00.000Z"})";

TEST(ReadCredential, ObjectAndArrayForms) {
  // The second form has an unknown nested member and a differently cased "HubId", both skipped, so
  // key matching is case sensitive.
  const std::string_view accepted[] = {
      kCompact,
      R"( {"extra":{"a":[1,2]},"hubId":"hub-1","hubToken":"tok-secret","businessId":"biz-1","branchId":"br-1",
          "hubName":"Front counter","pairedAt":"2026-12-01T10:00:00.000Z","HubId":"x"} )",
      R"(["hub-1","tok-secret","biz-1","br-1","Front counter","2026-12-01T10:00:00.000Z"])",
  };
  for (auto text : accepted) {
    auto credential = read_credential(text);
    ASSERT_TRUE(credential) << text << ": " << credential.error().text();
    EXPECT_EQ(*credential, kStored);
  }
  // Writing gives back exactly kCompact, which pins the writer's key order and lack of spacing.
  EXPECT_EQ(write_credential_json(kStored), kCompact);
  EXPECT_EQ(clone_credential(kStored), kStored);
}

TEST(ReadCredential, Errors) {
  // The column is the last character read: with pairedAt missing, the 74-character text fails at
  // its closing brace, column 74; the duplicate key ends at column 20.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"hubId":"h","hubToken":"t","businessId":"b","branchId":"r","hubName":null,"pairedAt":"p"})",
       "invalid type: null, expected a string at line 1 column 74"},
      {R"({"hubId":"h","hubToken":"t","businessId":"b","branchId":"r","hubName":"n"})",
       "missing field `pairedAt` at line 1 column 74"},
      {R"({"HubId":"h","hubToken":"t","businessId":"b","branchId":"r","hubName":"n","pairedAt":"p"})",
       "missing field `hubId` at line 1 column 89"},
      {R"({"hubId":"h","hubId":"h"})", "duplicate field `hubId` at line 1 column 20"},
      {R"(["h","t","b"])",
       "invalid length 3, expected struct Credential with 6 elements at line 1 column 13"},
      {R"("h")", "invalid type: string \"h\", expected struct Credential at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) {
    auto credential = read_credential(text);
    ASSERT_FALSE(credential) << text;
    EXPECT_EQ(credential.error().text(), message) << text;
  }
  // Too many array elements and trailing non-blank text are refused too; only the failure is
  // checked here, not the message.
  EXPECT_FALSE(read_credential(R"(["h","t","b","r","n","p","seventh"])"));
  EXPECT_FALSE(read_credential(std::string(kCompact) + " x"));
}

class FileCredentialStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::shared_ptr<platform::KeyFileSecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "keys" / "seal.key");
  // These folders are not created, so load must treat them as "nothing saved" and save must manage
  // without them existing.
  std::filesystem::path data_ = dir_.path() / "not-yet" / "hub";
  FileCredentialStore store_{credential_file_path(data_), sealer_};

  // Seals bytes straight to the store's path, bypassing save, so files that save never writes (no
  // cloudOrigin, bad JSON) can be loaded.
  void write_sealed(std::string_view plain) {
    auto sealed = seal_secret(*sealer_, secret_bytes_of(plain));
    ASSERT_TRUE(sealed);
    std::filesystem::create_directories(data_);
    std::ofstream(store_.path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
  }
};

TEST_F(FileCredentialStoreTest, NoFileIsUnpairedWithoutError) {
  auto loaded = store_.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

TEST_F(FileCredentialStoreTest, SaveSealsTheCompactJsonBesideItsOriginAndLoadsBack) {
  ASSERT_TRUE(store_.save(kStored, "https://cloud.example.com"));
  EXPECT_EQ(store_.path().filename(), "credential.bin");
  EXPECT_TRUE(std::filesystem::exists(store_.path()));
  // A successful save leaves no credential.tmp behind.
  EXPECT_FALSE(std::filesystem::exists(data_ / "credential.tmp"));

  const std::string sealed = testing::read_file(store_.path());
  // The token text must not appear anywhere in the sealed bytes.
  EXPECT_EQ(sealed.find("tok-secret"), std::string::npos);
  auto plain = unseal_secret(*sealer_, secret_bytes_of(sealed));
  ASSERT_TRUE(plain);
  // The expected plain text is kCompact without its closing brace, then the origin member and a
  // new brace.
  EXPECT_EQ(std::string(plain->begin(), plain->end()), std::string(kCompact.substr(0, kCompact.size() - 1)) +
                                                           R"(,"cloudOrigin":"https://cloud.example.com"})");

  auto loaded = store_.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->credential, kStored);
  EXPECT_EQ((*loaded)->cloud_origin, "https://cloud.example.com");
}

TEST_F(FileCredentialStoreTest, AFileWithoutOriginLoadsWithNone) {
  write_sealed(kCompact);
  auto loaded = store_.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->credential, kStored);
  EXPECT_FALSE((*loaded)->cloud_origin);
}

TEST_F(FileCredentialStoreTest, UnreadableFilesAreStoreErrors) {
  std::filesystem::create_directories(data_);
  { std::ofstream(store_.path()) << kCompact; }
  auto plain_json = store_.load();
  ASSERT_FALSE(plain_json);
  EXPECT_EQ(fmt_cloud_error(plain_json.error()),
            "CREDENTIAL_STORE_FAILED:DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)");

  // Sealed but incomplete JSON fails in read_credential; column 13 is the closing brace of the
  // 13-character text.
  write_sealed(R"({"hubId":"h"})");
  auto bad_json = store_.load();
  ASSERT_FALSE(bad_json);
  EXPECT_EQ(fmt_cloud_error(bad_json.error()),
            "CREDENTIAL_STORE_FAILED:missing field `hubToken` at line 1 column 13");

  std::filesystem::remove(store_.path());
  // A directory at the path is a read failure other than "no such file", so load reports an error
  // rather than "unpaired".
  std::filesystem::create_directory(store_.path());
  auto directory = store_.load();
  ASSERT_FALSE(directory);
  EXPECT_EQ(fmt_cloud_error(directory.error()), "CREDENTIAL_STORE_FAILED:Is a directory");
}

TEST_F(FileCredentialStoreTest, FailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(store_.save(kStored, "https://a.example"));
  const std::string before = testing::read_file(store_.path());
  std::filesystem::create_directory(data_ / "credential.tmp");  // the temporary file cannot be written
  // This save must fail at the replace step, after sealing, and the file from the earlier save
  // must keep its exact bytes.
  auto saved = store_.save(Credential{"other", "t", "b", "r", "n", "p"}, "https://a.example");
  ASSERT_FALSE(saved);
  EXPECT_EQ(fmt_cloud_error(saved.error()), "CREDENTIAL_STORE_FAILED:Is a directory");
  EXPECT_EQ(testing::read_file(store_.path()), before);
}

TEST_F(FileCredentialStoreTest, ConcurrentSavesLeaveOneWholeCredential) {
  {
    // The jthreads join when this inner block ends, so load runs only after all eight saves have
    // finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([this, i] {
        Credential c = kStored;
        c.hub_id = "hub-" + std::to_string(i);
        EXPECT_TRUE(store_.save(c, "https://cloud.example.com"));
      });
    }
  }
  auto loaded = store_.load();
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : fmt_cloud_error(loaded.error()));
  // Which of the eight saves wins is not fixed; the test only requires that one whole, readable
  // credential remains.
  EXPECT_TRUE((*loaded)->credential.hub_id.starts_with("hub-"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "credential.tmp"));
}

TEST_F(FileCredentialStoreTest, DebugTextNamesThePathOnly) {
  EXPECT_EQ(store_.TEST_debug_text(), "FileCredentialStore { path: \"" + store_.path().string() + "\" }");
}

}  // namespace
}  // namespace hub_core::cloud
