#include "hub-core/cloud/relay_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hub-core/json/writer.hpp"
#include "hub-core/platform/secret_sealer.hpp"
#include "hub-core/testing/async_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::cloud {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpReply;

const Credential kPaired{"Hub/1#x", "hub-secret", "Biz-1", "Br-1", "Front", "2026-12-01T10:00:00.000Z"};
const std::string kPath = "/api/pos/hubs/Hub%2F1%23x/relay/actions";

class RelayRequestTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::FakeHttpServer cloud_;
  std::shared_ptr<CloudLink> link_;

  void SetUp() override {
    auto sealer = std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key");
    auto store = std::make_shared<FileCredentialStore>(credential_file_path(dir_.path()), sealer);
    auto link = new_cloud_link(cloud_.origin(), store);
    ASSERT_TRUE(link);
    link_ = *link;
    link_->set_credential(kPaired);
  }

  std::expected<json::Value, CloudError> send(json::Array batches = {},
                                              std::chrono::milliseconds timeout = 10s) {
    return testing::run_async(send_relay_batches(*link_, std::move(batches), timeout));
  }
};

TEST_F(RelayRequestTest, PostsEveryBatchUnderTheHubTokenAndGivesTheReply) {
  cloud_.set_reply(kPath, {.status = 200, .body = R"({"results":[]})"});
  const json::Array batches{json::Object::from_entries({{"deviceId", "dev-b"}}),
                            json::Object::from_entries({{"deviceId", "dev-a"}})};
  const auto reply = send(batches);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::Value(json::Object::from_entries({{"results", json::Array{}}})));

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].header("x-hub-token"), "hub-secret");
  EXPECT_EQ(requests[0].header("origin"), cloud_.origin());
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"batches":[{"deviceId":"dev-b"},{"deviceId":"dev-a"}],"businessId":"Biz-1"})");

  const auto contact = link_->cloud_contact_status();
  EXPECT_TRUE(contact.last_contact_at);
  EXPECT_FALSE(contact.last_error);
}

TEST_F(RelayRequestTest, FailuresGiveTheirTextsAndReachTheContactRecord) {
  const std::string long_text(300, 'x');
  struct Case {
    std::string name;
    FakeHttpReply reply;
    std::chrono::milliseconds timeout;
    std::string error;
  };
  const std::vector<Case> cases{
      {"refusal cut to 200 characters",
       {.status = 503, .body = long_text},
       10s,
       "HUB_RELAY_FAILED:503:" + std::string(200, 'x')},
      {"refusal with an unreadable body",
       {.status = 502, .body = "late", .body_delay = 3s},
       500ms,
       "HUB_RELAY_FAILED:502:"},
      {"refusal cut mid-body",
       {.status = 503, .body = "maintenance", .cut_body_after = 5},
       10s,
       "HUB_RELAY_FAILED:503:"},
      {"html", {.status = 200, .body = "<html>ok</html>"}, 10s, "CLOUD_RESPONSE_INVALID"},
      {"verdict cut mid-body",
       {.status = 200, .body = R"({"results":[]})", .cut_body_after = 7},
       10s,
       "CLOUD_RESPONSE_INVALID"},
      {"verdict stalled past the limit",
       {.status = 200, .body = R"({"results":[]})", .body_delay = 3s},
       300ms,
       "CLOUD_UNREACHABLE"},
      {"no head in time", {.status = 200, .body = "{}", .head_delay = 3s}, 200ms, "CLOUD_UNREACHABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.set_reply(kPath, c.reply);
    const auto reply = send({}, c.timeout);
    ASSERT_FALSE(reply);
    EXPECT_EQ(fmt_cloud_error(reply.error()), c.error);
    EXPECT_EQ(link_->cloud_contact_status().last_error, c.error);
  }
}

TEST(RelayRequest, UnpairedSendsNothingAndNotesIt) {
  testing::TempDir dir;
  testing::FakeHttpServer cloud;
  auto sealer = std::make_shared<platform::KeyFileSecretSealer>(dir.path() / "seal.key");
  auto link = *new_cloud_link(
      cloud.origin(), std::make_shared<FileCredentialStore>(credential_file_path(dir.path()), sealer));
  const auto reply = testing::run_async(send_relay_batches(*link, {}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), CloudError::not_paired());
  EXPECT_EQ(link->cloud_contact_status().last_error, "HUB_NOT_PAIRED");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(RelayRequest, PathKeepsTheHubIdOneSegment) {
  EXPECT_EQ(relay_actions_path("0f8fad5b-d9cb-469f-a165-70867728950e"),
            "/api/pos/hubs/0f8fad5b-d9cb-469f-a165-70867728950e/relay/actions");
  EXPECT_EQ(relay_actions_path("a/b?c#d"), "/api/pos/hubs/a%2Fb%3Fc%23d/relay/actions");
}

}  // namespace
}  // namespace hub_core::cloud
