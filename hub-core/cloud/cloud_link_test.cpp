/*
 * Tests CloudLink against an in-memory credential store, a temporary data folder and a loopback
 * HTTPS server. They cover how the configured address is reduced to an origin or refused, and
 * which saved credential the link keeps. They also check the client's trust roots and the contact
 * bookkeeping. The assignment tests cover its restore from the file, its replacement rules, the
 * file and watch it updates, and that concurrent pairings leave disk and memory agreeing.
 */
#include "hub-core/cloud/cloud_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <thread>
#include <vector>

#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/test_certificate.hpp"
#include "hub-core/testing/testdata.hpp"
#include "hub-core/util/logging.hpp"

namespace hub_core::cloud {
namespace {

// The credential every paired store holds; its business "Biz-1" and branch "Br-1" are what the
// assignment cases match against.
const Credential kCredential{"Hub-1", "tok", "Biz-1", "Br-1", "Front", "2026-12-01T10:00:00.000Z"};
constexpr std::string_view kOrigin = "https://cloud.example.com";

// An in-memory store that counts its loads and can fail.
class MemoryStore final : public CredentialStore {
 public:
  std::optional<SavedCredential> saved;
  std::optional<CloudError> load_error;
  std::optional<CloudError> save_error;
  // Mutable because load is const; it lets tests prove the origin is checked before any load.
  mutable int loads = 0;

  std::expected<std::optional<SavedCredential>, CloudError> load() const override {
    ++loads;
    if (load_error) return std::unexpected(*load_error);
    return saved;
  }
  std::expected<void, CloudError> save(const Credential& credential, std::string_view origin) const override {
    if (save_error) return std::unexpected(*save_error);
    // The interface's save is const, so the cast is what lets this store record the credential and
    // the origin it was saved under.
    const_cast<MemoryStore*>(this)->saved = SavedCredential{credential, std::string(origin)};
    return {};
  }
};

// A store already holding kCredential, by default under kOrigin, so links built on it start
// paired.
std::shared_ptr<MemoryStore> paired_store(std::string_view origin = kOrigin) {
  auto store = std::make_shared<MemoryStore>();
  store->saved = SavedCredential{kCredential, std::string(origin)};
  return store;
}

TEST(NewCloudLink, KeepsOnlyTheOriginOfTheConfiguredAddress) {
  // Scheme and host are lowered, the path and trailing slashes dropped, and port 443 removed while
  // other ports are kept. Surrounding blanks, Unicode ones included, are trimmed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  HTTPS://Cloud.Example.COM/api/v1//  ", "https://cloud.example.com"},
      {"https://cloud.example.com:443///", "https://cloud.example.com"},
      {"https://cloud.example.com:8443/", "https://cloud.example.com:8443"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      // A pasted address may carry Unicode blanks (no-break, ideographic).
      {"\u00a0https://cloud.example.com/\u3000", "https://cloud.example.com"},
  };
  for (const auto& [configured, origin] : cases) {
    auto link = new_cloud_link(configured, std::make_shared<MemoryStore>());
    ASSERT_TRUE(link) << configured << ": " << fmt_cloud_error(link.error());
    EXPECT_EQ((*link)->origin(), origin);
    // cloud_url appends the path verbatim to the reduced origin.
    EXPECT_EQ((*link)->cloud_url("/api/pos/hubs/pairings"), std::string(origin) + "/api/pos/hubs/pairings");
  }
}

TEST(NewCloudLink, RefusesOtherOriginsBeforeLoadingTheCredential) {
  // Each failure text is the origin parser's error under the store kind. Plain http is refused
  // here but accepted for the loopback hosts above.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ftp://cloud.example.com", "CREDENTIAL_STORE_FAILED:CLOUD_ORIGIN_INVALID"},
      {"mailto:ops@example.com", "CREDENTIAL_STORE_FAILED:CLOUD_ORIGIN_INVALID"},
      // Plain http would carry the hub token over the network in clear.
      {"http://cloud.example.com", "CREDENTIAL_STORE_FAILED:CLOUD_ORIGIN_INVALID"},
      {"http://192.168.1.20:3000", "CREDENTIAL_STORE_FAILED:CLOUD_ORIGIN_INVALID"},
      {"cloud.example.com", "CREDENTIAL_STORE_FAILED:relative URL without a base"},
      {"https://", "CREDENTIAL_STORE_FAILED:empty host"},
  };
  for (const auto& [configured, text] : cases) {
    auto store = paired_store();
    auto link = new_cloud_link(configured, store);
    ASSERT_FALSE(link) << configured;
    EXPECT_EQ(fmt_cloud_error(link.error()), text) << configured;
    // Zero loads shows the address is refused before the credential is read.
    EXPECT_EQ(store->loads, 0) << configured;
  }
}

TEST(NewCloudLink, ClientBuildFailureIsAStoreError) {
  // An unparsable extra root makes the client build fail, reported under the same store kind.
  auto link = new_cloud_link(kOrigin, paired_store(), {.client = {.extra_root_pems = {"garbage"}}});
  ASSERT_FALSE(link);
  EXPECT_TRUE(
      fmt_cloud_error(link.error()).starts_with("CREDENTIAL_STORE_FAILED:TLS root could not be loaded"));
}

TEST(NewCloudLink, LoadsTheCredentialOfThisOriginOnly) {
  logging::LogCapture capture;
  // The trailing slash is dropped, so the saved origin matches exactly and no warning is logged.
  auto same = new_cloud_link("https://cloud.example.com/", paired_store());
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->current_credential(), kCredential);
  EXPECT_TRUE(capture.events().empty());

  // Another origin and no recorded origin both leave the link unpaired with the same warning.
  for (std::optional<std::string> saved_origin :
       {std::optional<std::string>("https://other.example.com"), std::optional<std::string>()}) {
    capture.clear();
    auto store = std::make_shared<MemoryStore>();
    store->saved = SavedCredential{kCredential, saved_origin};
    auto link = new_cloud_link(kOrigin, store);
    ASSERT_TRUE(link);
    EXPECT_FALSE((*link)->current_credential());
    EXPECT_TRUE(
        capture.contains(logging::Level::Warn, "hub_core::pairing",
                         "saved Hub credential was paired with another cloud; the Hub starts unpaired"));
  }
}

TEST(NewCloudLink, UnreadableCredentialStartsUnpairedWithOneWarning) {
  logging::LogCapture capture;
  auto store = std::make_shared<MemoryStore>();
  // The link still opens, unpaired. The warning's error field is the whole CloudError text, store
  // prefix included.
  store->load_error =
      CloudError::credential_store("DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)");
  auto link = new_cloud_link(kOrigin, store);
  ASSERT_TRUE(link);
  EXPECT_FALSE((*link)->current_credential());
  const auto events =
      capture.find("hub_core::pairing", "saved Hub credential is unreadable; the Hub starts unpaired");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Warn);
  EXPECT_EQ(events[0].field_value("error"),
            "CREDENTIAL_STORE_FAILED:DPAPI_UNPROTECT_FAILED:The data is invalid. (0x8007000D)");

  // No file: unpaired, nothing logged.
  capture.clear();
  // An empty store is a normal unpaired start and logs nothing.
  ASSERT_TRUE(new_cloud_link(kOrigin, std::make_shared<MemoryStore>()));
  EXPECT_TRUE(capture.events().empty());
}

// The link's client is the one the pairing step and the poll send through: it
// must carry the configured roots and reach the cloud at `cloud_url`.
TEST(CloudLinkClient, ReachesALoopbackCloudWithTheGivenRootOnly) {
  using namespace std::chrono_literals;
  // A self-signed certificate for localhost and 127.0.0.1. The trusting link adds it as an extra
  // root, while the plain link has only the default roots.
  const auto identity = testing::make_self_signed_certificate({"localhost"}, {"127.0.0.1"});
  testing::FakeHttpServer cloud({identity.cert_pem, identity.key_pem});
  cloud.set_reply("/api/pos/hubs/status", {.status = 200, .body = "{}"});
  const std::string configured = "https://localhost:" + std::to_string(cloud.port()) + "/";

  auto trusting =
      new_cloud_link(configured, paired_store(), {.client = {.extra_root_pems = {identity.cert_pem}}});
  ASSERT_TRUE(trusting);
  auto reply = testing::run_async(
      (*trusting)->client()->send({.url = (*trusting)->cloud_url("/api/pos/hubs/status"), .timeout = 5s}));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200u);

  auto plain = new_cloud_link(configured, paired_store());
  ASSERT_TRUE(plain);
  auto refused = testing::run_async(
      (*plain)->client()->send({.url = (*plain)->cloud_url("/api/pos/hubs/status"), .timeout = 5s}));
  // Without the root, the handshake fails as a TLS error, and only the trusting link's request is
  // recorded by the server.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::HttpClientErrorKind::Tls);

  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/pos/hubs/status");
  // The host name of the configured address is sent as the TLS server name.
  EXPECT_EQ(requests[0].server_name, "localhost");
  // The default user agent of the client settings is sent.
  EXPECT_EQ(requests[0].header("user-agent"), "RurizIzi/0.1.0");
}

TEST(CloudLinkContact, SuccessAndFailureMoveTheirOwnFields) {
  // A manual clock fixes the success time, so the text expected below is the start milliseconds
  // formatted by format_utc_ms.
  auto clock = std::make_shared<ManualClock>(1'765'000'000'000);
  auto link = *new_cloud_link(kOrigin, std::make_shared<MemoryStore>(), {.clock = clock});
  EXPECT_EQ(link->cloud_contact_status(), CloudContact{});

  link->note_cloud_contact(CloudError::unreachable());
  EXPECT_EQ(link->cloud_contact_status(), (CloudContact{std::nullopt, "CLOUD_UNREACHABLE"}));
  link->note_cloud_contact(std::nullopt);
  EXPECT_EQ(link->cloud_contact_status(), (CloudContact{"2025-12-06T05:46:40.000Z", std::nullopt}));
  clock->advance_ms(1500);
  // A failure after a success keeps the earlier success time. The 1500 ms advance is not visible
  // because no success followed it.
  link->note_cloud_contact(CloudError::status_failed(503));
  EXPECT_EQ(link->cloud_contact_status(),
            (CloudContact{"2025-12-06T05:46:40.000Z", "HUB_STATUS_FAILED:503"}));
}

class AssignmentTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "branch-assignment.json";

  // By default the link is paired to kOrigin and uses the fixture's temp folder, so every test's
  // link reads and writes file_.
  std::shared_ptr<CloudLink> open(std::shared_ptr<MemoryStore> store = paired_store()) {
    auto link = open_cloud_link(kOrigin, std::move(store), dir_.path());
    EXPECT_TRUE(link);
    return *link;
  }
  void write_file(std::string_view text) { std::ofstream(file_) << text; }
  // The file text at revision 3 for hub "Hub-1", varying only the four identifiers the restore
  // checks.
  static std::string persisted(std::string_view origin, std::string_view business, std::string_view branch,
                               std::string_view assigned_branch) {
    return write_persisted_assignment_json({std::string(origin),
                                            std::string(business),
                                            std::string(branch),
                                            {std::string(assigned_branch), "Hub-1", "Front", 3}});
  }
};

TEST_F(AssignmentTest, RestoresOnlyForTheSameOriginBusinessAndBranch) {
  struct Case {
    std::string text;
    bool restored;
  };
  // The origin is compared exactly, so a capital letter in the host refuses it, while the ids
  // ignore case. A null assignment or text that is not JSON is ignored.
  const Case cases[] = {
      {persisted(kOrigin, "Biz-1", "Br-1", "Br-1"), true},
      {persisted(kOrigin, "BIZ-1", "br-1", "BR-1"), true},
      {persisted("https://Cloud.example.com", "Biz-1", "Br-1", "Br-1"), false},
      {persisted("https://other.example.com", "Biz-1", "Br-1", "Br-1"), false},
      {persisted(kOrigin, "Biz-2", "Br-1", "Br-1"), false},
      {persisted(kOrigin, "Biz-1", "Br-2", "Br-1"), false},
      {persisted(kOrigin, "Biz-1", "Br-1", "Br-2"), false},
      {R"({"cloudOrigin":"https://cloud.example.com","businessId":"Biz-1","branchId":"Br-1","assignment":null})",
       false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    write_file(c.text);
    auto link = open();
    EXPECT_EQ(link->current_assignment().has_value(), c.restored) << c.text;
    EXPECT_EQ(link->watch_assignment().borrow().has_value(), c.restored) << c.text;
    EXPECT_TRUE(std::filesystem::exists(file_)) << "an ignored file stays on disk";
  }
  write_file(persisted(kOrigin, "Biz-1", "Br-1", "Br-1"));
  // An empty store means unpaired, so even a matching file is not restored.
  EXPECT_FALSE(open(std::make_shared<MemoryStore>())->current_assignment())
      << "unpaired: the file is not read";
  EXPECT_EQ(open()->assignment_path(), file_);
}

TEST_F(AssignmentTest, ApplyFollowsRevisionsAndWritesTheFile) {
  auto link = open();
  auto watcher = link->watch_assignment();
  const BranchHubAssignment first{"Br-1", "Hub-1", "Front", 5};
  struct Step {
    BranchHubAssignment offered;
    bool replaces;
  };
  // Starting at revision 5: an older revision, or the same revision with the same hub and name, is
  // refused. Another hub at the same revision, or any newer revision, replaces. An id differing
  // only in case replaces even at revision 1, and a foreign branch never applies.
  const Step steps[] = {
      {first, true},
      {{"Br-1", "Hub-2", "Back", 4}, false},    // older
      {{"Br-1", "Hub-1", "Front", 5}, false},   // same revision, same hub
      {{"Br-1", "Hub-2", "Front", 5}, true},    // same revision, another hub
      {{"Br-1", "Hub-2", "Front", 6}, true},    // newer, same hub
      {{"BR-1", "Hub-3", "Other", 1}, true},    // branch id differs in case: replaced whatever the revision
      {{"Br-9", "Hub-1", "Front", 99}, false},  // another branch than the credential's
  };
  for (const auto& step : steps) {
    const auto before = link->current_assignment();
    // Removed before each step so that the file's presence shows whether this step wrote it.
    std::filesystem::remove(file_);
    link->apply_assignment(step.offered);
    EXPECT_EQ(link->current_assignment(), step.replaces ? std::optional(step.offered) : before);
    // has_changed stays false across refused steps only because each replacing step consumes its
    // change with borrow_and_update below.
    EXPECT_EQ(watcher.has_changed(), step.replaces);
    EXPECT_EQ(std::filesystem::exists(file_), step.replaces);
    if (step.replaces) {
      EXPECT_EQ(watcher.borrow_and_update(), step.offered);
      // The file carries the credential's "Br-1" even when the offer spells the branch "BR-1".
      EXPECT_EQ(testing::read_file(file_),
                write_persisted_assignment_json({std::string(kOrigin), "Biz-1", "Br-1", step.offered}));
    }
  }
  // No temporary file is left beside the target after the writes.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "branch-assignment.tmp"));
  EXPECT_FALSE(link->watch_assignment().has_changed()) << "a new receiver has seen the present value";
}

TEST_F(AssignmentTest, UnpairedHubIgnoresAssignments) {
  auto link = open(std::make_shared<MemoryStore>());
  link->apply_assignment({"Br-1", "Hub-1", "Front", 1});
  EXPECT_FALSE(link->current_assignment());
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_FALSE(link->is_assigned_branch_hub());
}

TEST_F(AssignmentTest, IsAssignedBranchHubComparesIgnoringCase) {
  auto link = open();
  // The hub id is compared ignoring case and a none hub is never this hub. Each case has a higher
  // revision, so each one applies.
  const std::pair<BranchHubAssignment, bool> cases[] = {
      {{"Br-1", "hub-1", "Front", 1}, true},
      {{"Br-1", "Hub-2", "Back", 2}, false},
      {{"Br-1", std::nullopt, std::nullopt, 3}, false},
      {{"br-1", "HUB-1", "Front", 4}, true},
  };
  for (const auto& [assignment, assigned] : cases) {
    link->apply_assignment(assignment);
    EXPECT_EQ(link->is_assigned_branch_hub(), assigned) << assignment.assignment_revision;
  }
}

TEST_F(AssignmentTest, PersistFailureWarnsButStillAppliesAndNotifies) {
  logging::LogCapture capture;
  auto link = open();
  auto watcher = link->watch_assignment();
  // A directory at the temporary path makes the file write fail; the assignment is still applied
  // and watchers are told.
  std::filesystem::create_directory(dir_.path() / "branch-assignment.tmp");
  link->apply_assignment({"Br-1", "Hub-1", "Front", 1});
  EXPECT_TRUE(link->current_assignment());
  EXPECT_TRUE(watcher.has_changed());
  const auto events = capture.find("hub_core::pairing", "failed to persist branch-assignment.json");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Warn);
  // The err field is the message of the failed write.
  EXPECT_EQ(events[0].field_value("err"), "Is a directory");
}

TEST_F(AssignmentTest, NewPairingSavesBesideTheOriginAndClearsTheAssignment) {
  auto store = paired_store();
  auto link = open(store);
  link->apply_assignment({"Br-1", "Hub-1", "Front", 1});
  ASSERT_TRUE(std::filesystem::exists(file_));
  // Two receivers show that every watcher, not just one, hears the clear.
  auto first = link->watch_assignment();
  auto second = link->watch_assignment();

  const Credential fresh{"Hub-7", "tok-7", "Biz-1", "Br-1", "New", "2026-12-15T00:00:00.000Z"};
  ASSERT_TRUE(link->install_paired_credential(fresh));
  EXPECT_EQ(link->current_credential(), fresh);
  EXPECT_EQ(store->saved->credential, fresh);
  EXPECT_EQ(store->saved->cloud_origin, kOrigin);
  EXPECT_FALSE(link->current_assignment());
  EXPECT_FALSE(std::filesystem::exists(file_));
  for (auto* watcher : {&first, &second}) {
    EXPECT_TRUE(watcher->has_changed());
    EXPECT_EQ(watcher->borrow_and_update(), std::nullopt);
  }

  // A failed save leaves the credential and the assignment as they were.
  link->apply_assignment({"Br-1", "Hub-7", "New", 2});
  store->save_error = CloudError::credential_store("No space left on device");
  auto failed = link->install_paired_credential(kCredential);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt_cloud_error(failed.error()), "CREDENTIAL_STORE_FAILED:No space left on device");
  EXPECT_EQ(link->current_credential(), fresh);
  EXPECT_TRUE(link->current_assignment());
  // first did see the change from the apply above, but its value is that assignment, not the none
  // a clear would send.
  EXPECT_FALSE(first.has_changed() && first.borrow() == std::nullopt);
}

TEST_F(AssignmentTest, WaitingWatcherWakesWithTheNewestValue) {
  auto link = open();
  boost::asio::io_context io;
  std::optional<std::optional<BranchHubAssignment>> seen;
  auto watcher = link->watch_assignment();
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const bool changed = co_await watcher.changed();
        if (changed) seen = watcher.borrow();
      },
      boost::asio::detached);
  // poll runs the coroutine until it suspends in changed().
  io.poll();
  ASSERT_FALSE(seen) << "nothing changed yet";

  const BranchHubAssignment applied{"Br-1", "Hub-1", "Front", 1};
  link->apply_assignment(applied);
  // run resumes the waiter after the send and returns once the coroutine finishes.
  io.run();
  EXPECT_EQ(seen, std::optional(std::optional(applied)));
}

// The file store, but a save of the hub named "slow" returns late: the gap in
// which another pairing could overtake it between the save and the install.
class SlowReturningStore final : public CredentialStore {
 public:
  explicit SlowReturningStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<SavedCredential>, CloudError> load() const override { return inner_->load(); }
  std::expected<void, CloudError> save(const Credential& credential, std::string_view origin) const override {
    auto saved = inner_->save(credential, origin);
    // Sleeps after the real save, so another pairing's save can reach the disk before this one's
    // install. Only the serialised pairing keeps disk and memory agreeing.
    if (credential.hub_name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return saved;
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
};

TEST_F(AssignmentTest, ConcurrentPairingsLeaveTheSameCredentialOnDiskAndInMemory) {
  auto sealer = std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key");
  auto store = std::make_shared<SlowReturningStore>(
      std::make_shared<FileCredentialStore>(credential_file_path(dir_.path()), sealer));
  auto link = *open_cloud_link(kOrigin, store, dir_.path());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> pairings;
    for (int i = 0; i < 4; ++i) {
      pairings.emplace_back([&, i] {
        Credential credential = kCredential;
        credential.hub_id = "Hub-" + std::to_string(round) + "-" + std::to_string(i);
        // Only the first thread is slow to return; the others start 5 ms late so they tend to
        // arrive while it is between its save and its install.
        if (i == 0) {
          credential.hub_name = "slow";
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(link->install_paired_credential(credential));
      });
    }
    for (auto& t : pairings) t.join();
    const auto loaded = store->load();
    ASSERT_TRUE(loaded && *loaded);
    // Whatever order the four pairings ran in, the credential last saved equals the current one.
    EXPECT_EQ((*loaded)->credential, link->current_credential()) << "round " << round;
  }
}

TEST_F(AssignmentTest, ClearTellsWatchersEvenWithoutAnAssignment) {
  auto link = open();
  auto watcher = link->watch_assignment();
  // A clear with nothing held still sends, so the watcher reports a change.
  link->clear_assignment();
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_FALSE(link->current_assignment());
}

}  // namespace
}  // namespace hub_core::cloud
