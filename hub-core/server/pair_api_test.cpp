/*
 * Tests the pair endpoint against a loopback fake cloud. The fixture saves kOld and applies a
 * branch assignment before each test. Each test sets the fake's reply, calls the handler directly
 * and checks several things: the reply, what the cloud received, the credential in memory and on
 * disk, the assignment file, and the link's cloud contact status. Failures must leave the seeded
 * state intact, and successes must replace it.
 */
#include "hub-core/server/pair_api.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/lan/server/lan_state.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/runtime/notify.hpp"
#include "hub-core/runtime/task.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::FakeHttpReply;
using testing::FakeHttpServer;

// The credential seeded before every test; every failure case expects it to still be current and
// saved.
const cloud::Credential kOld{"Hub-1", "tok-1", "Biz-1", "Br-1", "Front", "2026-12-01T10:00:00.000Z"};
// A grant carrying an unknown "extra" field that the reader must tolerate; its other fields are
// exactly kNew.
constexpr std::string_view kGranted =
    R"({"hubId":"Hub-9","hubToken":"secret-9","businessId":"Biz-1","branchId":"Br-1",)"
    R"("hubName":"Counter","pairedAt":"2026-12-15T10:00:00.000Z","extra":[1]})";
const cloud::Credential kNew{"Hub-9", "secret-9", "Biz-1", "Br-1", "Counter", "2026-12-15T10:00:00.000Z"};

// A hub paired under `kOld` with an assignment on disk, its cloud on loopback.
class PairApiTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path data_ = dir_.path() / "data";
  // The sealing key sits beside the data folder, not inside it; the credential store seals with
  // it.
  std::shared_ptr<platform::SecretSealer> sealer_ =
      std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key");
  FakeHttpServer cloud_;
  std::shared_ptr<cloud::CloudLink> link_;

  // The credential is saved tagged with the same origin the link talks to, as the success test
  // checks on disk.
  void SetUp() override { link_ = open_link(cloud_.origin()); }

  // A new store on every call reads the file afresh, so saved() reflects the disk rather than any
  // in-memory copy.
  std::shared_ptr<cloud::FileCredentialStore> store() const {
    return std::make_shared<cloud::FileCredentialStore>(cloud::credential_file_path(data_), sealer_);
  }

  // Creates the data folder, saves kOld, opens the link and applies an assignment. That assignment
  // is what writes branch-assignment.json, which the success test expects pairing to delete.
  std::shared_ptr<cloud::CloudLink> open_link(const std::string& origin) {
    std::filesystem::create_directories(data_);
    auto s = store();
    EXPECT_TRUE(s->save(kOld, origin));
    auto link = cloud::open_cloud_link(origin, s, data_);
    EXPECT_TRUE(link);
    (*link)->apply_assignment({"Br-1", "Hub-1", "Front", 4});
    return *link;
  }

  // Calls the handler without the router; a null `link` means the fixture's link. run_async drives
  // the coroutine to completion.
  net::Response pair(std::string body, std::shared_ptr<cloud::CloudLink> link = nullptr) {
    ApiState state;
    state.cloud = link ? link : link_;
    auto handler = with_state(state, api_pair);
    auto request = net::make_request("POST", "/pair", {}, std::move(body));
    return testing::run_async(handler(request));
  }

  // load() yields an expected holding an optional, so a load error fails the check and a missing
  // file gives nullopt.
  std::optional<cloud::SavedCredential> saved() const {
    auto loaded = store()->load();
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }
};

TEST_F(PairApiTest, GrantedPairingIsSavedMadeCurrentAndDropsTheAssignment) {
  // A 201 is accepted like a 200: any 2xx with a readable credential counts as granted.
  cloud_.set_reply(std::string(kPairingPath), {.status = 201, .body = std::string(kGranted)});
  // The watcher is taken before pairing, so has_changed below proves that pairing itself dropped
  // the assignment.
  auto watcher = link_->watch_assignment();
  ASSERT_TRUE(std::filesystem::exists(data_ / "branch-assignment.json"));

  const auto reply = pair(R"({"code":"123456","hubName":"Till 2"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"branchId":"Br-1","hubId":"Hub-9","hubName":"Counter"})");

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kPairingPath);
  EXPECT_EQ(requests[0].header("origin"), cloud_.origin());
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "RurizIzi/0.1.0");
  // The pairing call carries no hub token header; only the code and name are sent.
  EXPECT_FALSE(requests[0].header("x-hub-token"));
  EXPECT_EQ(requests[0].body, R"({"code":"123456","hubName":"Till 2"})");

  EXPECT_EQ(link_->current_credential(), kNew);
  const auto on_disk = saved();
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->credential, kNew);
  EXPECT_EQ(on_disk->cloud_origin, cloud_.origin());

  // The old assignment is gone from memory and from disk, watchers see the change, and this hub is
  // no longer the branch hub.
  EXPECT_FALSE(link_->current_assignment());
  EXPECT_FALSE(std::filesystem::exists(data_ / "branch-assignment.json"));
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_FALSE(link_->is_assigned_branch_hub());

  const auto contact = link_->cloud_contact_status();
  // A success both sets the last contact time and clears any earlier error.
  EXPECT_TRUE(contact.last_contact_at);
  EXPECT_FALSE(contact.last_error);
}

// The certificate worker first, so that the new Hub asks for its certificate
// at once; a hub without a LAN side wakes neither.
TEST_F(PairApiTest, AGrantedPairingWakesTheCertificateWorkerThenTheCloudPollOfALanSide) {
  cloud_.set_reply(std::string(kPairingPath), {.status = 201, .body = std::string(kGranted)});
  // left_waiting counts tasks still blocked once the reply is in; order records which wake arrived
  // first.
  struct Woken {
    std::size_t left_waiting = 0;
    std::vector<std::string> order;
  };
  using Wake = std::shared_ptr<runtime::Notify>;
  // The same link pairs in both rounds; the fake grants kGranted each time, so the second pairing
  // also succeeds.
  for (const bool with_lan : {false, true}) {
    SCOPED_TRACE(with_lan ? "with a LAN side" : "without");
    const Wake cert_wake = std::make_shared<runtime::Notify>();
    ApiState state;
    state.cloud = link_;
    // The cloud poll wake is set even without a LAN side, to show that api_pair skips it when
    // state.lan is empty.
    state.cloud_poll_wake = std::make_shared<runtime::Notify>();
    if (with_lan) {
      lan::LanHandles lan;
      lan.cert_worker_wake = cert_wake;
      state.lan = std::make_shared<const lan::LanHandles>(std::move(lan));
    }
    // Everything runs in one coroutine so the two waiters and the handler share an executor.
    const auto woken = testing::run_async([](ApiState state, Wake cert_wake) -> asio::awaitable<Woken> {
      auto executor = co_await asio::this_coro::executor;
      auto woken = std::make_shared<Woken>();
      auto wait = [](Wake wake, std::shared_ptr<Woken> woken, std::string name) -> asio::awaitable<void> {
        co_await wake->notified();
        woken->order.push_back(std::move(name));
      };
      const Wake poll_wake = state.cloud_poll_wake;
      auto cert = runtime::spawn_task(executor, wait(cert_wake, woken, "certificate worker"));
      auto poll = runtime::spawn_task(executor, wait(poll_wake, woken, "cloud poll"));
      while (cert_wake->waiting() + poll_wake->waiting() < 2) co_await testing::sleep_for(1ms);

      auto request = net::make_request("POST", "/pair", {}, R"({"code":"123456"})");
      const auto reply = co_await with_state(state, api_pair)(request);
      EXPECT_EQ(reply.status, 200) << reply.body;
      // With a LAN side both waiters have been woken (0 left); without one neither has been woken
      // (2 left).
      woken->left_waiting = cert_wake->waiting() + poll_wake->waiting();
      // Releases any waiters still blocked, so the joins below can finish.
      if (woken->left_waiting != 0) {
        cert_wake->notify_one();
        poll_wake->notify_one();
      }
      (void)co_await cert.join();
      (void)co_await poll.join();
      co_return *woken;
    }(state, cert_wake));
    if (with_lan) {
      EXPECT_EQ(woken.left_waiting, 0u);
      EXPECT_EQ(woken.order, (std::vector<std::string>{"certificate worker", "cloud poll"}));
    } else {
      EXPECT_EQ(woken.left_waiting, 2u);
    }
  }
}

TEST_F(PairApiTest, CodeAndNameReachTheCloudAsTaken) {
  cloud_.set_reply(std::string(kPairingPath), {.status = 200, .body = std::string(kGranted)});
  // Each pair is the /pair body and the body the cloud must receive. Whitespace in the code is
  // kept. Non-string names and null or array codes are dropped or emptied. An empty, blank or
  // non-object body still pairs with an empty code.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"code":"123456"})", R"({"code":"123456"})"},
      {R"({"code":"  12 34  ","hubName":"x"})", R"({"code":"  12 34  ","hubName":"x"})"},
      {R"({"code":123456})", R"({"code":"123456"})"},
      {R"({"code":1.5e3})", R"({"code":"1500.0"})"},
      {R"({"code":true})", R"({"code":"true"})"},
      {R"({"code":null,"hubName":""})", R"({"code":""})"},
      {R"({"code":["1"],"hubName":7})", R"({"code":""})"},
      {R"({"hubName":null})", R"({"code":""})"},
      {R"({"code":"\u0661\u0662","hubName":"\u0645\u0637\u0628\u062e"})",
       "{\"code\":\"\u0661\u0662\",\"hubName\":\"\u0645\u0637\u0628\u062e\"}"},
      {"", R"({"code":""})"},
      {" \n ", R"({"code":""})"},
      {R"(["123456"])", R"({"code":""})"},
  };
  // Every case answers 200 because the fake grants regardless of code; only the forwarded body
  // differs.
  for (const auto& [body, sent] : cases) {
    EXPECT_EQ(pair(std::string(body)).status, 200) << body;
    const auto requests = cloud_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().body, sent) << body;
  }
}

TEST_F(PairApiTest, FailuresAnswer400AndKeepTheOldCredentialAndAssignment) {
  // 250 copies of one two-byte character; the refusal message must keep exactly 200 of them, since
  // the cut counts characters rather than bytes.
  std::string arabic;
  for (int i = 0; i < 250; ++i) arabic += "\u062c";
  std::string arabic_cut;
  for (int i = 0; i < 200; ++i) arabic_cut += "\u062c";

  struct Case {
    std::string body;  // of the request
    std::optional<FakeHttpReply> cloud;
    std::string message;
  };
  // Each message is expected both in the 400 reply and as the contact's last error, apart from the
  // last two cases, which never reach the cloud.
  const Case cases[] = {
      {R"({"code":"000000"})", FakeHttpReply{.status = 404, .body = "not found"},
       "PAIRING_FAILED:404:not found"},
      {R"({"code":"000000"})", FakeHttpReply{.status = 400, .body = R"({"error":"CODE_EXPIRED"})"},
       R"(PAIRING_FAILED:400:{"error":"CODE_EXPIRED"})"},
      {R"({"code":"1"})",
       FakeHttpReply{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "moved"},
       "PAIRING_FAILED:302:moved"},
      {R"({"code":"1"})", FakeHttpReply{.status = 503, .body = ""}, "PAIRING_FAILED:503:"},
      {R"({"code":"1"})", FakeHttpReply{.status = 400, .body = arabic}, "PAIRING_FAILED:400:" + arabic_cut},
      {R"({"code":"1"})", FakeHttpReply{.status = 400, .body = "bad\xFF!"}, "PAIRING_FAILED:400:bad\uFFFD!"},
      {R"({"code":"1"})",
       FakeHttpReply{.status = 200,
                     .body = R"({"hubId":"Hub-9","hubToken":"t","businessId":"Biz-1",)"
                             R"("branchId":"Br-1","hubName":"Counter"})"},
       "CLOUD_RESPONSE_INVALID"},
      {R"({"code":"1"})", FakeHttpReply{.status = 201, .body = "<html>ok</html>"}, "CLOUD_RESPONSE_INVALID"},
      {R"({"code":"1"})",
       FakeHttpReply{.status = 200,
                     .body = R"({"hubId":9,"hubToken":"t","businessId":"Biz-1","branchId":"Br-1",)"
                             R"("hubName":"Counter","pairedAt":"x"})"},
       "CLOUD_RESPONSE_INVALID"},
      // Refused before any cloud call.
      {"{\"code\":", std::nullopt, "INVALID_JSON"},
      {std::string(1024 * 1024 + 1, ' '), std::nullopt, "REQUEST_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    // Recorded first, so the checks can tell whether this case sent a request and whether it
    // changed the contact status.
    const auto sent_before = cloud_.requests().size();
    const auto contact_before = link_->cloud_contact_status();
    // Cases without a cloud reply leave the previous reply in place; it must not be requested at
    // all.
    if (c.cloud) cloud_.set_reply(std::string(kPairingPath), *c.cloud);

    const auto reply = pair(c.body);
    EXPECT_EQ(reply.status, 400) << c.message;
    EXPECT_EQ(reply.body, json::json_value_to_text(json::Object::from_entries({{"message", c.message}})));

    // No failure may touch the old credential, in memory or sealed on disk, nor the assignment or
    // its file.
    EXPECT_EQ(link_->current_credential(), kOld) << c.message;
    EXPECT_EQ(saved()->credential, kOld) << c.message;
    EXPECT_TRUE(link_->current_assignment()) << c.message;
    EXPECT_TRUE(std::filesystem::exists(data_ / "branch-assignment.json")) << c.message;

    const auto contact = link_->cloud_contact_status();
    if (c.cloud) {
      EXPECT_EQ(cloud_.requests().size(), sent_before + 1) << c.message;
      EXPECT_EQ(contact.last_error, c.message);
    } else {
      EXPECT_EQ(cloud_.requests().size(), sent_before) << c.message;
      // Errors raised before the cloud call leave the contact status exactly as it was.
      EXPECT_EQ(contact, contact_before) << c.message;
    }
  }
}

TEST_F(PairApiTest, UnreachableCloudKeepsTheLastContactTime) {
  std::string closed_origin;
  {
    // The fake is destroyed at the end of the block, leaving an origin that nothing listens at.
    FakeHttpServer gone;
    closed_origin = gone.origin();
  }
  auto link = open_link(closed_origin);
  // Seeds a contact time so the test can show that an unreachable cloud records its error but
  // keeps that time.
  link->note_cloud_contact(std::nullopt);
  const auto contacted_at = link->cloud_contact_status().last_contact_at;

  const auto reply = pair(R"({"code":"123456"})", link);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"message":"CLOUD_UNREACHABLE"})");
  EXPECT_EQ(link->current_credential(), kOld);
  EXPECT_TRUE(link->current_assignment());
  EXPECT_EQ(link->cloud_contact_status(), (cloud::CloudContact{contacted_at, "CLOUD_UNREACHABLE"}));
}

TEST_F(PairApiTest, FailedSaveKeepsTheOldCredentialOnDiskAndInMemory) {
  cloud_.set_reply(std::string(kPairingPath), {.status = 200, .body = std::string(kGranted)});
  // The temporary file's place is taken, so the save cannot write it.
  std::filesystem::create_directory(data_ / "credential.tmp");

  const auto reply = pair(R"({"code":"123456"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body.starts_with(R"({"message":"CREDENTIAL_STORE_FAILED:)")) << reply.body;
  // The store's error text must not carry the granted token.
  EXPECT_EQ(reply.body.find("secret-9"), std::string::npos);
  EXPECT_EQ(link_->current_credential(), kOld);
  EXPECT_EQ(saved()->credential, kOld);
  EXPECT_TRUE(link_->current_assignment());
  EXPECT_TRUE(link_->cloud_contact_status().last_error->starts_with("CREDENTIAL_STORE_FAILED:"));
}

TEST_F(PairApiTest, ADamagedSealingKeyIsSetAsideAndThePairingSaved) {
  cloud_.set_reply(std::string(kPairingPath), {.status = 200, .body = std::string(kGranted)});
  const auto folder = dir_.path() / "fresh";
  std::filesystem::create_directories(folder / "data");
  { std::ofstream(folder / "seal.key") << "bad"; }
  auto sealer = std::make_shared<platform::KeyFileSecretSealer>(folder / "seal.key");
  auto fresh_store =
      std::make_shared<cloud::FileCredentialStore>(cloud::credential_file_path(folder / "data"), sealer);
  auto link = cloud::open_cloud_link(cloud_.origin(), fresh_store, folder / "data");
  ASSERT_TRUE(link);

  const auto reply = pair(R"({"code":"123456"})", *link);
  EXPECT_EQ(reply.status, 200) << reply.body;
  const auto loaded = fresh_store->load();
  // Both the load and the credential it holds must be present.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->credential, kNew);
  std::size_t aside = 0;
  // Exactly one file named seal.key.damaged.* must exist, showing the bad key was moved aside
  // rather than overwritten.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    aside += entry.path().filename().string().starts_with("seal.key.damaged.") ? 1 : 0;
  }
  EXPECT_EQ(aside, 1u);
}

}  // namespace
}  // namespace hub_core::server
