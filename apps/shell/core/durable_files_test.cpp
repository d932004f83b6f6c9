// What reaches the disk before the system reports it done, seen in the file
// calls it makes: every folder it makes is followed by a sync of its parent,
// every file it replaces or links in is synced first and its folder after,
// and a sync that fails is the operation's failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/shell/core/autostart.hpp"
#include "apps/shell/core/hub_controller.hpp"
#include "apps/shell/core/settings.hpp"
#include "apps/shell/core/shell_folders.hpp"
#include "hub-core/cert/cert_resolver.hpp"
#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cert/lan_certificate.hpp"
#include "hub-core/cert/lan_host.hpp"
#include "hub-core/cert/lan_key.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/lan/bridge/bridge_cache.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/server/pair_api.hpp"
#include "hub-core/store/damaged_file.hpp"
#include "hub-core/testing/fake_dns_sd.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/fs_recording/fs_recording.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ht = hub_core::testing;
using ht::FsCall;
using ht::FsCallKind;
using ht::FsRecording;
using ht::listing;
using hub_core::logging::Level;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const fs::path& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr std::string_view kGrantReply =
    R"({"hubId":"Hub-9","hubToken":"secret-9","businessId":"Biz-1","branchId":"Br-1",)"
    R"("hubName":"Counter","pairedAt":"2026-12-15T10:00:00.000Z"})";

// The shell's start of its hub core into empty XDG folders, with the sealing
// key where the user's sealer keeps it; only the network is the test's: every
// listener on loopback, DNS-SD a fake, the cloud a loopback fake.
TEST(FirstStart, EveryFolderMadeIsSyncedInItsParentBeforeHealthAndPairAnswer) {
  ht::TempDir root;
  const fs::path data_home = root.path() / "data";
  fs::create_directory(data_home);
  ScopedEnv data_env("XDG_DATA_HOME", data_home);
  ScopedEnv config_env("XDG_CONFIG_HOME", root.path() / "config");
  auto folders = resolve_shell_folders();
  ASSERT_TRUE(folders) << folders.error();
  const fs::path key_file = hub_core::platform::default_secret_key_file();
  ASSERT_EQ(key_file, data_home / "tavro-hub-seal" / "seal.key");

  ht::FakeHttpServer cloud;
  cloud.set_reply(std::string(hub_core::server::kPairingPath),
                  {.status = 200, .body = std::string(kGrantReply)});
  ht::HubRuntime runtime;
  HubControllerOptions options;
  options.listen = {asio::ip::address_v4::loopback(), 0};
  options.starter = [&runtime, key_file](hub_core::server::HubConfig config) {
    config.secret_sealer = std::make_shared<hub_core::platform::KeyFileSecretSealer>(key_file);
    auto dns_sd = std::make_shared<ht::FakeDnsSd>();
    config.bridge_dns_sd = dns_sd;
    config.lan->dns_sd = dns_sd;
    config.lan->listen_addr = {asio::ip::address_v4::loopback(), 0};
    return hub_core::server::start_hub_core(std::move(config), runtime.executor(), runtime.pool());
  };
  HubController controller(runtime.executor(), runtime.pool(), options);

  FsRecording recording;
  runtime.block_on(controller.start_hub(cloud.origin(), folders->hub_dir));
  const auto status = runtime.block_on(controller.status());
  ASSERT_EQ(status.kind, HubStateKind::Running) << status.failed_detail.value_or("");
  {
    ht::LoopbackHttpClient client(status.listening_on->port(), cloud.origin());
    auto health = client.get("/health");
    ASSERT_TRUE(health);
    ASSERT_EQ(health->status, 200);
    const auto at_health = recording.calls();
    EXPECT_TRUE(ht::made_folder(at_health, data_home / "Tavro Hub")) << listing(at_health);
    EXPECT_TRUE(ht::made_folder(at_health, folders->hub_dir)) << listing(at_health);
    EXPECT_EQ(ht::unsynced_new_folder(at_health), std::nullopt) << listing(at_health);

    auto paired = client.post("/pair", R"({"code":"123456"})");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    const auto at_pair = recording.calls();
    EXPECT_TRUE(ht::made_folder(at_pair, key_file.parent_path())) << listing(at_pair);
    EXPECT_EQ(ht::unsynced_new_folder(at_pair), std::nullopt) << listing(at_pair);
    EXPECT_EQ(ht::not_durably_placed(at_pair, key_file), std::nullopt) << listing(at_pair);
    EXPECT_EQ(ht::not_durably_placed(at_pair, folders->hub_dir / "credential.bin"), std::nullopt)
        << listing(at_pair);
  }
  runtime.block_on(controller.stop_hub());
}

// Each writer of a file the system replaces or links in, into a folder that
// does not exist yet.
struct Writer {
  const char* name;
  fs::path file;  // under the case's folder
  // False where a failed write is dropped by design (a cache the next search rebuilds).
  bool reports;
  fs::perms mode;  // of the new file, whatever the umask lets others do
  std::function<bool(const fs::path& file)> write;  // whether it reported success
};

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
// The desktop's convention for its autostart entries.
constexpr fs::perms kPublic = kPrivate | fs::perms::group_read | fs::perms::others_read;

class DurableWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before any recording, in a folder of its own, so that a case's
    // calls are its writer's alone.
    ASSERT_TRUE(sealer_->protect(bytes("warm"), bytes("label")));
    ASSERT_TRUE(credentials_->save(credential(), "http://127.0.0.1:9"));
    auto key = hub_core::cert::generate_lan_key();
    ASSERT_TRUE(key);
    const auto now_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string host = hub_core::cert::lan_hostname("Hub-1");
    auto verified = hub_core::cert::verify_issued_certificate(
        pki_.issue(hub_core::cert::lan_public_key_der(*key),
                   ht::leaf_for(host, now_s - 86400, now_s + 86400)),
        std::nullopt, *key, host, now_s * 1000);
    ASSERT_TRUE(verified) << hub_core::cert::cert_error_code(verified.error());
    verified_.emplace(std::move(*verified));
  }

  static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
  static hub_core::cloud::Credential credential() {
    return {"Hub-1", "secret-1", "Biz-1", "Br-1", "Counter", "2026-12-15T10:00:00.000Z"};
  }

  std::vector<Writer> writers() {
    namespace cert = hub_core::cert;
    return {
        {"credential", "hub/credential.bin", true, kPrivate,
         [this](const fs::path& file) {
           return bool(
               hub_core::cloud::FileCredentialStore(file, sealer_).save(credential(), "http://127.0.0.1:9"));
         }},
        {"branch assignment", "hub/branch-assignment.json", true, kPrivate,
         [this](const fs::path& file) {
           auto link =
               hub_core::cloud::open_cloud_link("http://127.0.0.1:9", credentials_, file.parent_path());
           if (!link) return false;
           hub_core::logging::LogCapture capture;
           (*link)->apply_assignment({"Br-1", "Hub-1", "Front", 1});
           return !capture.contains(Level::Warn, "hub_core", "failed to persist branch-assignment.json");
         }},
        {"LAN certificate", "hub/cert.pem", true, kPrivate,
         [this](const fs::path& file) {
           cert::DynamicCertResolver resolver(hub_core::system_clock());
           cert::CertStatus status(hub_core::system_clock(),
                                   std::chrono::milliseconds(cert::kDefaultRenewWindowMs));
           return bool(cert::install_lan_certificate(file, resolver, status, *verified_));
         }},
        {"sealed LAN key", "hub/key.enc", true, kPrivate,
         [this](const fs::path& file) { return bool(cert::load_or_create_lan_key(*sealer_, file)); }},
        {"verified hub cache", "hub/verified-hub-cache.json", false, kPrivate,
         [](const fs::path& file) {
           hub_core::lan::save_verified_hub_cache(file, {"http://127.0.0.1:9", "Biz-1", "Br-1", "Hub-2"},
                                                  {asio::ip::make_address("127.0.0.1"), 8443},
                                                  1'700'000'000'000);
           return true;
         }},
        {"sealing key", "tavro-hub-seal/seal.key", true, kPrivate,
         [](const fs::path& file) {
           return bool(hub_core::platform::KeyFileSecretSealer(file).protect(bytes("x"), bytes("label")));
         }},
        {"settings", "com.tavro.hub/settings.json", true, kPrivate,
         [](const fs::path& file) { return bool(save_settings_file(file, default_settings())); }},
        {"autostart entry", "autostart/com.tavro.hub.desktop", true, kPublic,
         [](const fs::path& file) {
           return bool(XdgAutostart(file, "/opt/tavro/tavro-hub-shell").enable());
         }},
    };
  }

  ht::TempDir keys_;
  std::shared_ptr<const hub_core::platform::SecretSealer> sealer_ =
      std::make_shared<hub_core::platform::KeyFileSecretSealer>(keys_.path() / "seal.key");
  std::shared_ptr<hub_core::cloud::CredentialStore> credentials_ =
      std::make_shared<hub_core::cloud::FileCredentialStore>(keys_.path() / "credential.bin", sealer_);
  ht::TestPki pki_;
  std::optional<hub_core::cert::VerifiedCertificate> verified_;
};

TEST_F(DurableWriters, FileSyncedThenMovedOrLinkedThenItsFolderSynced) {
  for (const auto& writer : writers()) {
    SCOPED_TRACE(writer.name);
    ht::TempDir dir;
    const fs::path file = dir.path() / writer.file;
    FsRecording recording;
    ASSERT_TRUE(writer.write(file));
    const auto calls = recording.calls();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(ht::made_folder(calls, file.parent_path())) << listing(calls);
    EXPECT_EQ(ht::unsynced_new_folder(calls), std::nullopt) << listing(calls);
    EXPECT_EQ(ht::not_durably_placed(calls, file), std::nullopt) << listing(calls);
  }
}

// Under a umask that lets others read, each file and each folder made for it
// is its user's alone from the start, but for the one the desktop must read.
TEST_F(DurableWriters, EachFileComesWithItsOwnModeAndItsFoldersArePrivate) {
  const ht::ScopedUmask open_to_all(022);
  for (const auto& writer : writers()) {
    SCOPED_TRACE(writer.name);
    ht::TempDir dir;
    const fs::path file = dir.path() / writer.file;
    ASSERT_TRUE(writer.write(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, writer.mode);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// EIO: a disk that failed the flush. EINVAL: a file system that cannot sync
// folders at all, whose names are as durable as it makes them.
TEST_F(DurableWriters, AFailedFolderSyncFailsTheWriteButNoFolderSyncOnTheFileSystemDoesNot) {
  struct Failure {
    const char* name;
    bool of_parent;  // the new folder's parent, else the file's own folder
    int error;
    bool fails;
  };
  const Failure failures[] = {
      {"file's folder, EIO", false, EIO, true},
      {"new folder's parent, EIO", true, EIO, true},
      {"file's folder, EINVAL", false, EINVAL, false},
      {"new folder's parent, EINVAL", true, EINVAL, false},
  };
  for (const auto& writer : writers()) {
    if (!writer.reports) continue;
    for (const auto& failure : failures) {
      SCOPED_TRACE(std::string(writer.name) + ", " + failure.name);
      ht::TempDir dir;
      const fs::path file = dir.path() / writer.file;
      FsRecording recording;
      recording.fail_syncs_of(failure.of_parent ? dir.path() : file.parent_path(), failure.error);
      EXPECT_EQ(writer.write(file), !failure.fails) << listing(recording.calls());
    }
  }
}

TEST(DurableMoveAside, ADamagedDatabaseMovedAsideIsSyncedInItsFolder) {
  ht::TempDir dir;
  const fs::path db = dir.path() / "hub.db";
  std::ofstream(db) << "damaged";
  std::ofstream(dir.path() / "hub.db-wal") << "log";
  const hub_core::logging::Logger log("hub_core::journal");
  {
    FsRecording recording;
    auto moved = hub_core::store::move_damaged_files_aside(db, 1'700'000'000'000, log, "journal");
    ASSERT_TRUE(moved) << moved.error().message;
    const auto calls = recording.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, FsCallKind::Sync) << listing(calls);
    EXPECT_EQ(calls.back().path, fs::weakly_canonical(dir.path())) << listing(calls);
  }
  std::ofstream(db) << "damaged again";
  FsRecording recording;
  recording.fail_syncs_of(dir.path(), EIO);
  auto failed = hub_core::store::move_damaged_files_aside(db, 1'700'000'000'001, log, "journal");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().from, db);
}

}  // namespace
}  // namespace tavro_hub
