/*
 * Drives check_bridge_target through a table of cases, each on a fresh cloud link and bridge in
 * the fixture's folder. Each case sets pairing, the credential's branch, the assignment and the
 * request headers. It then expects either the assigned hub with its cache key, or a refusal with
 * the given status, body and JSON content type.
 */
#include "hub-core/lan/bridge/bridge_admission.hpp"

#include <gtest/gtest.h>

#include "hub-core/lan/testing/bridge_test_support.hpp"

namespace hub_core::lan {
namespace {

constexpr std::string_view kHub = "0f0e0d0c-0b0a-4908-8706-050403020100";

class BridgeAdmissionTest : public test::BridgeFixture {};

TEST_F(BridgeAdmissionTest, AdmitsOnlyAPairedHubWhoseBranchNamesTheExpectedHub) {
  // The fields after label default to a paired, admitted case for Branch-1 with kHub assigned, so
  // most cases list only what differs.
  struct Case {
    std::string label;
    bool paired = true;
    std::string credential_branch = "Branch-1";
    // Outer none: no assignment is applied; inner none: an assignment that names no hub.
    std::optional<std::optional<std::string>> assigned = std::optional<std::string>(std::string(kHub));
    std::vector<std::pair<std::string, std::string>> headers{};
    std::uint16_t status = 0;  // 0: admitted
    std::string body{};
  };
  // Trimmed and lowered, this equals kHub, so it is admitted both as the assigned id and as the
  // expected id.
  const std::string upper = " 0F0E0D0C-0B0A-4908-8706-050403020100 ";
  // The mismatch body names the lowered, trimmed assigned id, never the caller's value.
  const std::string not_assigned = R"({"message":"BRANCH_HUB_NOT_ASSIGNED"})";
  const std::string mismatch =
      R"({"expectedHubId":"0f0e0d0c-0b0a-4908-8706-050403020100","message":"BRANCH_HUB_MISMATCH"})";
  const Case cases[] = {
      {"unpaired without an assignment",
       false,
       "Branch-1",
       std::nullopt,
       {},
       503,
       R"({"message":"HUB_NOT_PAIRED"})"},
      {"no assignment", true, "Branch-1", std::nullopt, {}, 503, not_assigned},
      {"branch in another case", true, "BRANCH-1"},
      {"another branch",
       true,
       "branch-2",
       std::optional<std::string>(std::string(kHub)),
       {},
       503,
       not_assigned},
      {"no assigned hub", true, "Branch-1", std::optional<std::string>(), {}, 503, not_assigned},
      {"assigned id in capitals with spaces", true, "Branch-1", std::optional<std::string>(upper)},
      {"assigned id without hyphens",
       true,
       "Branch-1",
       std::optional<std::string>(std::string("0f0e0d0c0b0a49088706050403020100")),
       {},
       503,
       not_assigned},
      {"expected in capitals with spaces",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", upper}}},
      {"expected empty",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", "  "}}},
      {"expected one short",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", std::string(kHub.substr(1))}},
       409,
       mismatch},
      {"expected with a byte above 0x7e is ignored",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", "caf\xc3\xa9"}}},
      {"only the first expected counts",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", std::string(kHub)}, {"x-expected-hub-id", "other"}}},
      {"the first expected names another hub",
       true,
       "Branch-1",
       std::optional<std::string>(std::string(kHub)),
       {{"x-expected-hub-id", "other"}, {"x-expected-hub-id", std::string(kHub)}},
       409,
       mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto link = cloud::new_cloud_link(
        test::kBridgeOrigin, std::make_shared<cloud::FileCredentialStore>(
                                 dir_.path() / "credential.bin",
                                 std::make_shared<platform::KeyFileSecretSealer>(dir_.path() / "seal.key")));
    ASSERT_TRUE(link);
    cloud_ = *link;
    if (c.assigned) {
      // The assignment is taken under a credential of its own branch.
      cloud_->set_credential({"h", "t", "business-1", "branch-1", "n", ""});
      cloud_->apply_assignment({"branch-1", *c.assigned, std::nullopt, 1});
    }
    // The case's credential replaces the branch-1 one, so a credential branch other than branch-1
    // meets an assignment for branch-1.
    if (c.paired) {
      cloud_->set_credential({"h", "t", "business-1", c.credential_branch, "n", ""});
    } else {
      // The unpaired case rebuilds the link over the same store without calling set_credential on
      // it.
      cloud_ = *cloud::new_cloud_link(test::kBridgeOrigin, cloud_->store());
    }
    make_bridge();
    net::Headers headers;
    // Headers are added in order, so the duplicate-header cases check which value first() returns.
    for (const auto& [name, value] : c.headers) headers.add(name, value);

    auto outcome = check_bridge_target(*bridge_, headers);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<BridgeTarget>(outcome));
      const auto& target = std::get<BridgeTarget>(outcome);
      EXPECT_EQ(target.hub_id, kHub);
      // The branch in the key is the credential's as given, so the case that differs only in case
      // keeps BRANCH-1 here.
      EXPECT_EQ(target.cache_key, (model::CacheKey{std::string(test::kBridgeOrigin), "business-1",
                                                   c.credential_branch, std::string(kHub)}));
    } else {
      ASSERT_TRUE(std::holds_alternative<net::Response>(outcome));
      const auto& reply = std::get<net::Response>(outcome);
      EXPECT_EQ(reply.status, c.status);
      // Refusal bodies are compared byte for byte, which also fixes the key order of the mismatch
      // body.
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.headers.first("content-type"), "application/json; charset=utf-8");
    }
  }
}

}  // namespace
}  // namespace hub_core::lan
