// Pairing as the desktop shell does it: over HTTP to a running hub core whose
// cloud is a loopback fake, with the health report showing the outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "hub-core/server/pair_api.hpp"
#include "hub-core/testing/fake_http_server.hpp"
#include "hub-core/testing/loopback_http_client.hpp"
#include "hub-core/testing/running_hub.hpp"
#include "hub-core/testing/testdata.hpp"

namespace hub_core::server {
namespace {

namespace ht = hub_core::testing;

// A full grant with no extra fields, served by the fake cloud after the wrong code.
constexpr std::string_view kGrantReply =
    R"({"hubId":"Hub-9","hubToken":"secret-9","businessId":"Biz-1","branchId":"Br-1",)"
    R"("hubName":"Counter","pairedAt":"2026-12-15T10:00:00.000Z"})";
// The health report shows the credential's public fields only; the token must never appear.
constexpr std::string_view kShownCredential =
    R"("credential":{"branchId":"Br-1","hubId":"Hub-9","hubName":"Counter"})";

class PairEndToEnd : public ::testing::Test {
 protected:
  // The same folder is used across the restart, so the second start finds the saved credential.
  std::filesystem::path data_dir() const { return temp_.path() / "hub"; }

  // Builds a test configuration around the data folder, points it at the given cloud, and starts
  // the hub; a failed start reports its error code.
  HubHandle start(const std::string& cloud_origin) {
    auto config = ht::test_hub_config(data_dir());
    config.cloud_origin = cloud_origin;
    auto hub = runtime_.start(std::move(config));
    EXPECT_TRUE(hub) << server_error_code(hub.error());
    return std::move(*hub);
  }

  ht::TempDir temp_;
  ht::FakeHttpServer cloud_;
  ht::HubRuntime runtime_;
};

TEST_F(PairEndToEnd, WrongCodeThenSuccessShowInTheHealthReportAndSurviveARestart) {
  auto hub = start(cloud_.origin());
  {
    ht::LoopbackHttpClient client(hub.local_addr.port(), std::string(ht::kTestOrigin));
    cloud_.set_reply(std::string(kPairingPath), {.status = 401, .body = "wrong code"});
    auto refused = client.post("/pair", R"({"code":"000000"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, R"({"message":"PAIRING_FAILED:401:wrong code"})");
    // The CORS header echoes the test origin even on a 400.
    EXPECT_EQ(refused->header("access-control-allow-origin"), ht::kTestOrigin);
    auto health = client.get("/health");
    ASSERT_TRUE(health);
    // After a refusal the hub is still unpaired and the health report carries the cloud's refusal
    // as lastError.
    EXPECT_NE(health->body.find(R"("paired":false)"), std::string::npos) << health->body;
    EXPECT_NE(health->body.find(R"("lastError":"PAIRING_FAILED:401:wrong code")"), std::string::npos)
        << health->body;

    cloud_.set_reply(std::string(kPairingPath), {.status = 200, .body = std::string(kGrantReply)});
    auto paired = client.post("/pair", R"({"code":"123456","hubName":"Till 2"})");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->status, 200);
    EXPECT_EQ(paired->body, R"({"branchId":"Br-1","hubId":"Hub-9","hubName":"Counter"})");
    health = client.get("/health");
    ASSERT_TRUE(health);
    EXPECT_NE(health->body.find(R"("paired":true)"), std::string::npos) << health->body;
    EXPECT_NE(health->body.find(kShownCredential), std::string::npos) << health->body;
    // A success clears lastError and sets a contact time.
    EXPECT_NE(health->body.find(R"("lastError":null)"), std::string::npos) << health->body;
    EXPECT_EQ(health->body.find(R"("lastContactAt":null)"), std::string::npos) << health->body;
    EXPECT_EQ(health->body.find("secret-9"), std::string::npos);
  }
  // Stopping leaves credential.bin in the data folder, which the restart below loads.
  EXPECT_TRUE(runtime_.stop(std::move(hub)));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "credential.bin"));

  // A fresh start from the same data folder shows the paired credential without another pairing.
  auto restarted = start(cloud_.origin());
  ht::LoopbackHttpClient client(restarted.local_addr.port(), std::string(ht::kTestOrigin));
  auto health = client.get("/health");
  ASSERT_TRUE(health);
  EXPECT_NE(health->body.find(kShownCredential), std::string::npos) << health->body;
  EXPECT_TRUE(runtime_.stop(std::move(restarted)));
}

TEST_F(PairEndToEnd, UnreachableCloudIs400AndTheHubStaysUnpaired) {
  std::string closed_origin;
  {
    ht::FakeHttpServer gone;
    closed_origin = gone.origin();
  }
  auto hub = start(closed_origin);
  {
    ht::LoopbackHttpClient client(hub.local_addr.port(), std::string(ht::kTestOrigin));
    auto reply = client.post("/pair", R"({"code":"123456"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, R"({"message":"CLOUD_UNREACHABLE"})");
    auto health = client.get("/health");
    ASSERT_TRUE(health);
    EXPECT_NE(health->body.find(R"("paired":false)"), std::string::npos) << health->body;
    // The cloud was never reached, so there is no contact time, only the unreachable error.
    EXPECT_NE(health->body.find(R"("cloud":{"lastContactAt":null,"lastError":"CLOUD_UNREACHABLE"})"),
              std::string::npos)
        << health->body;
  }
  EXPECT_TRUE(runtime_.stop(std::move(hub)));
  // No credential file is written when pairing never got a grant.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "credential.bin"));
}

}  // namespace
}  // namespace hub_core::server
